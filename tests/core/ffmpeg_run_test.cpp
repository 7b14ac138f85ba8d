/*
 * Runs shell scripts from a temporary folder in place of FFmpeg through run_ffmpeg, and checks
 * case by case whether a run counts as success and how a failure's text is built from the caller's
 * FfmpegWording.
 */
#include "core/ffmpeg_run.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_script;

// How a run is judged and worded, with shell scripts standing in for FFmpeg;
// the last argument is the output file.
TEST(RunFfmpeg, JudgesTheRunByItsEndAndItsOutputAndWordsFailuresAsTheCallerSays) {
    TempDir dir;
    // Thirty characters, so the 20-character detail limit below visibly cuts it: after the blanks
    // and newlines around it are trimmed, only the first 20 of these characters stay in the
    // expected chain.
    const std::string long_err(30, 'e');
    struct Case {
        const char* name;
        std::string body;  // the script after #!/bin/sh; empty: no program there
        bool output_named;
        std::string expected;  // "ok:<stdout>", or the failure's chain
        // Defaults to true; only the case with an empty body sets it false, because no script is
        // written at that path and nothing can be launched.
        bool started = true;
    };
    const Case cases[] = {
        {"exit 0 with its output", "printf out\n: > \"$1\"\n", true, "ok:out"},
        {"exit 0 with no output named", "printf out\n", false, "ok:out"},
        {"exit 0 without its output", "exit 0\n", true, "failed[]"},
        {"exit 1, error output trimmed and cut", "printf '\\n  " + long_err + "  \\n' >&2\n: > \"$1\"\nexit 1\n", true,
         "failed[" + long_err.substr(0, 20) + "]"},
        {"error output that is no UTF-8", "printf 'bad \\377' >&2\nexit 2\n", false, "failed[bad \xEF\xBF\xBD]"},
        {"killed by a signal", ": > \"$1\"\nkill -9 $$\n", true, "failed[]"},
        {"cannot be started", "", true, "cannot start: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path ffmpeg = dir / "ffmpeg";
        const fs::path output = dir / "out.wav";
        // Both paths are removed each round, so neither the previous case's output nor its script
        // carries over into the next case.
        fs::remove(output);
        fs::remove(ffmpeg);
        if (!c.body.empty()) write_script(ffmpeg, c.body);
        const FfmpegWording wording{.start_failed = "cannot start",
                                    .failed = [](std::string detail) { return Error("failed[" + detail + "]"); },
                                    .detail_chars = 20};
        // The output path is always the only argument, which each script reaches as $1;
        // output_named alone decides whether run_ffmpeg is told to expect that file.
        const auto run = run_ffmpeg(ffmpeg, {output.string()}, wording,
                                    c.output_named ? std::optional<fs::path>(output) : std::nullopt);
        if (run) {
            EXPECT_EQ("ok:" + run->out, c.expected);
            continue;
        }
        // started separates a program that could not be launched from one that ran and failed, and
        // the two are worded differently.
        EXPECT_EQ(run.error().started, c.started);
        // For a run that started, the whole chain is fixed; for one that did not, only the
        // start_failed text at its front is fixed.
        if (c.started) EXPECT_EQ(run.error().error.chain(), c.expected);
        // the system's reason is the cause
        else EXPECT_TRUE(run.error().error.chain().starts_with(c.expected));
    }
}

}  // namespace
}  // namespace tavro
