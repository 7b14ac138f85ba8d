#include "core/process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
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

TEST(FindProgram, OnlyRegularExecutableFilesCount) {
    test::TempDir a, b;
    std::filesystem::create_directory(a / "tool");  // a folder of that name
    test::write_file(b / "tool", "");                 // not executable
    test::TempDir c;
    test::write_file(c / "tool", "#!/bin/sh\n");
    ::chmod((c / "tool").c_str(), 0755);
    const std::string search = a.path().string() + "::" + b.path().string() + ":" + c.path().string();
    EXPECT_EQ(find_program("tool", search), c / "tool");
    EXPECT_EQ(find_program("tool", a.path().string()), std::nullopt);
    EXPECT_EQ(find_program("a/tool", search), std::nullopt);
}

}  // namespace
}  // namespace tavro
