#include "core/process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "support/test_support.hpp"

namespace tavro {
namespace {

TEST(RunProcess, CapturesBothStreamsAtOnceAndTheExitCode) {
    // 1 MiB on each stream, interleaved: reading one to the end first would
    // leave the child blocked on the other, full pipe.
    auto run = run_process({"/bin/sh", "-c",
                            "head -c 1048576 /dev/zero | tr '\\0' o & head -c 1048576 /dev/zero | tr '\\0' e >&2; "
                            "wait; read line; echo \"stdin:$line\"; exit 7"});
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_code, 7);
    EXPECT_FALSE(run->succeeded());
    EXPECT_EQ(run->out.size(), 1048576u + 7u);  // stdin is /dev/null: read gets nothing
    EXPECT_EQ(run->out.substr(run->out.size() - 7), "stdin:\n");
    EXPECT_EQ(run->err, std::string(1048576, 'e'));
}

TEST(RunProcess, ArgumentsArePassedVerbatim) {
    auto run = run_process({"printf", "%s|", "a b", "'quoted'", "$(not run)", "-x"});
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_TRUE(run->succeeded());
    EXPECT_EQ(run->out, "a b|'quoted'|$(not run)|-x|");
}

TEST(RunProcess, StartFailuresAreErrors) {
    test::TempDir dir;
    test::write_file(dir / "bad", "#!/no/such/interpreter\n");
    ::chmod((dir / "bad").c_str(), 0755);
    for (const std::string& program : {std::string("/no/such/program"), std::string("no-such-program-on-path"),
                                      (dir / "bad").string()}) {
        auto run = run_process({program});
        ASSERT_FALSE(run) << program;
        EXPECT_NE(run.error().message().find("os error"), std::string::npos) << run.error().message();
    }
}

TEST(RunProcess, TimeoutKillsAChildThatClosedItsStreams) {
    auto run = run_process({"/bin/sh", "-c", "exec >&- 2>&-; sleep 600"}, {std::chrono::milliseconds(300)});
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->timed_out);
    EXPECT_EQ(run->term_signal, SIGKILL);
}

// The stop flag ends a child whether it holds its streams open or closed
// them, set before the start or while it runs.
TEST(RunProcess, TheStopFlagKillsTheChild) {
    for (const char* script : {"sleep 600", "exec >&- 2>&-; sleep 600"}) {
        for (const bool set_first : {true, false}) {
            std::atomic<bool> stop{set_first};
            std::jthread stopper([&] {
                if (!set_first) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    stop.store(true);
                }
            });
            auto run = run_process({"/bin/sh", "-c", script}, ProcessOptions{.stop = &stop});
            ASSERT_TRUE(run) << script;
            EXPECT_TRUE(run->stopped) << script;
            EXPECT_FALSE(run->timed_out) << script;
            EXPECT_EQ(run->term_signal, SIGKILL) << script;
            EXPECT_FALSE(run->succeeded()) << script;
        }
    }
    std::atomic<bool> never{false};
    auto run = run_process({"/bin/sh", "-c", "echo done"}, ProcessOptions{.stop = &never});
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->succeeded());
    EXPECT_EQ(run->out, "done\n");
}

// A child that writes more than the cap on either stream is killed; what it
// wrote is kept up to about the cap.
TEST(RunProcess, OutputPastTheCapKillsTheChild) {
    for (const char* script : {"exec cat /dev/zero", "exec cat /dev/zero >&2"}) {
        auto run = run_process({"/bin/sh", "-c", script},
                               ProcessOptions{.max_output = std::size_t{1} << 20});
        ASSERT_TRUE(run) << script;
        EXPECT_TRUE(run->output_capped) << script;
        EXPECT_EQ(run->term_signal, SIGKILL) << script;
        EXPECT_FALSE(run->succeeded()) << script;
        EXPECT_LE(run->out.size() + run->err.size(), (std::size_t{1} << 20) + 65536) << script;
    }
    auto within = run_process({"/bin/sh", "-c", "printf 12345678"}, ProcessOptions{.max_output = 8});
    ASSERT_TRUE(within);
    EXPECT_TRUE(within->succeeded());
    EXPECT_EQ(within->out, "12345678");
}

// Whether process `pid` is gone or has ended and waits to be reaped.
bool ended(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t name_end = stat.rfind(')');
    return !file || name_end == std::string::npos || stat.compare(name_end + 2, 1, "Z") == 0;
}

// At exit: a child run_process started is killed with what it started itself
// (its runner sees a signal, not a stop it asked for); a child in this
// process's own group is not touched.
TEST(EndChildProcessGroups, KillsTheGroupsOfRunChildrenOnly) {
    test::TempDir dir;
    const auto pids = dir / "pids";
    std::optional<Result<ProcessResult>> run;
    std::jthread runner([&] {
        run = run_process({"/bin/sh", "-c", "sleep 600 & echo $$ $! > '" + pids.string() + ".part'; mv '" +
                                                pids.string() + ".part' '" + pids.string() + "'; wait"});
    });
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(pids); }));
    pid_t shell = 0, grandchild = 0;
    std::ifstream(pids) >> shell >> grandchild;
    ASSERT_GT(grandchild, 0);

    const pid_t same_group = ::fork();
    if (same_group == 0) {
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(same_group, 0);

    EXPECT_GE(end_child_process_groups(), 1u);
    runner.join();
    ASSERT_TRUE(run && *run);
    EXPECT_EQ((*run)->term_signal, SIGKILL);
    EXPECT_FALSE((*run)->stopped || (*run)->timed_out);
    EXPECT_TRUE(test::eventually([&] { return ended(grandchild); }));

    EXPECT_FALSE(ended(same_group));
    ::kill(same_group, SIGKILL);
    int status = 0;
    ::waitpid(same_group, &status, 0);
}

TEST(FindProgram, OnlyRegularExecutableFilesCount) {
    test::TempDir a, b;
    std::filesystem::create_directory(a / "tool");  // a folder of that name
    test::write_file(b / "tool", "");                 // not executable
    test::TempDir c;
    test::write_script(c / "tool", "");
    const std::string search = a.path().string() + "::" + b.path().string() + ":" + c.path().string();
    EXPECT_EQ(find_program("tool", search), c / "tool");
    EXPECT_EQ(find_program("tool", a.path().string()), std::nullopt);
    EXPECT_EQ(find_program("a/tool", search), std::nullopt);
}

}  // namespace
}  // namespace tavro
