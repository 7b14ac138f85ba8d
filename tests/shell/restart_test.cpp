/*
 * Checks that RestartTarget::of_this_process reads the running executable's absolute path and
 * arguments, and that exec_restart, in a forked child, runs the target's program with its
 * arguments and no inherited descriptor, or returns the OS error text when that program is
 * missing.
 */
#include "shell/restart.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tavro {
namespace {

TEST(Restart, ReadsThisProcessAtStart) {
    const RestartTarget target = RestartTarget::of_this_process();
    EXPECT_TRUE(target.executable.is_absolute());
    EXPECT_TRUE(std::filesystem::equivalent(target.executable, "/proc/self/exe"));
    ASSERT_FALSE(target.args.empty());
}

// The new image gets the same arguments, and no descriptor of the old one.
TEST(Restart, ExecsTheTargetWithItsArgumentsAndNoInheritedDescriptors) {
    test::TempDir tmp;
    const auto out = tmp / "ran";
    const int leaked = ::open((tmp / "open-file").c_str(), O_CREAT | O_WRONLY, 0600);  // not O_CLOEXEC
    ASSERT_GE(leaked, 3);
    // Under sh -c the words after the script become $0, $1 and $2, so the file should read "first
    // arg|second arg"; a descriptor that survived the exec would append "leaked".
    RestartTarget target{"/bin/sh",
                         {"sh", "-c", "printf '%s|%s' \"$0\" \"$1\" > \"$2\"; [ -e /proc/self/fd/" +
                                          std::to_string(leaked) + " ] && echo leaked >> \"$2\"",
                          "first arg", "second arg", out.string()}};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // It returns only if the exec failed, so the child then ends with 127.
        exec_restart(target);
        ::_exit(127);
    }
    ::close(leaked);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(test::read_file(out), "first arg|second arg");

    RestartTarget missing{tmp / "gone", {"gone"}};
    EXPECT_EQ(exec_restart(missing), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavro
