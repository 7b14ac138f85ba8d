// The start-up trace: moments logged at debug level in the order they came,
// those from before the logger existed included; nothing at the usual level.
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <string>

#include "shell/startup_trace.hpp"
#include "support/log_capture.hpp"

namespace tavro {
namespace {

TEST(StartupTrace, LogsMomentsInOrderAtDebugLevel) {
    // The capture must create the logger itself, because the test needs a mark made before any
    // logger existed to still appear as the first line once the capture's logger is raised to
    // debug.
    ASSERT_EQ(spdlog::get(kLoggerName), nullptr) << "this test needs the logger made by its capture";
    StartupTrace trace;
    trace.mark("before the logger");
    test::LogCapture log;
    spdlog::get(kLoggerName)->set_level(spdlog::level::debug);
    trace.mark("first");
    // The two identical mark_once calls yield one line, so five marks give four lines.
    trace.mark_once("request /index.html");
    trace.mark_once("request /index.html");
    trace.mark("last");

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    const char* expected[] = {"before the logger", "first", "request /index.html", "last"};
    double previous = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // rfind with start position 0 returns 0 only when the line begins with the prefix, so this
        // checks level, the "start-up: " tag, the moment text and the " at " separator.
        EXPECT_EQ(lines[i].rfind(std::string("debug start-up: ") + expected[i] + " at ", 0), 0u) << lines[i];
        // The number after the last " at " is parsed as milliseconds and must never decrease from
        // one line to the next, starting from 0.
        const double ms = std::stod(lines[i].substr(lines[i].rfind(" at ") + 4));
        EXPECT_GE(ms, previous) << lines[i];
        previous = ms;
    }
}

TEST(StartupTrace, SilentAtTheUsualLevel) {
    test::LogCapture log;  // level Info
    StartupTrace trace;
    trace.mark("window shown");
    trace.mark_once("first page call get_defaults");
    // At Info level neither mark nor mark_once writes any line.
    EXPECT_TRUE(log.lines().empty());
}

TEST(StartupTrace, TimeSinceTheProcessBeganGrows) {
    const double a = ms_since_process_start();
    const double b = ms_since_process_start();
    // The first reading must be above zero, and a later reading must not be smaller.
    EXPECT_GT(a, 0);
    EXPECT_GE(b, a);
}

}  // namespace
}  // namespace tavro
