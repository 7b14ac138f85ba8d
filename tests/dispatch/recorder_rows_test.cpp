// The recorder's commands through the dispatcher.

#include <gtest/gtest.h>

#include "dispatch_fixture.hpp"

namespace tavro::test {
namespace {

using RecorderRows = DispatchTest;

// The status row answers synchronously, so the responder has already run before invoke_handler
// returns.
TEST_F(RecorderRows, StatusIsAnsweredAtOnceAndStopWithoutRecordingFails) {
    std::optional<Reply> answer;
    ASSERT_TRUE(invoke_handler(app, Request{"clone_recorder_status", nlohmann::json::object(),
                                            [&](Reply reply) { answer = std::move(reply); }}));
    ASSERT_TRUE(answer.has_value());  // sync: answered before invoke_handler returned
    ASSERT_TRUE(*answer);
    // A recorder that never started reports idle, with null device fields, zero meters and no
    // monitoring.
    EXPECT_EQ(**answer,
              R"({"state":"idle","deviceId":null,"deviceName":null,"deviceKind":null,"recordingId":null,)"
              R"("filePath":null,"elapsedSecs":0.0,"message":"","peakL":0.0,"peakR":0.0,"holdL":0.0,"holdR":0.0,)"
              R"("monitoring":false})");

    // Stopping a recording that never started fails with a message, while stopping monitoring that
    // never started still answers null.
    const Outcome stop = call(app, "clone_stop_record", nlohmann::json::object());
    ASSERT_TRUE(stop.handled);
    EXPECT_EQ(stop.reply, std::unexpected(std::string("当前没有进行中的录音")));
    const Outcome stop_monitor = call(app, "clone_stop_monitor", nlohmann::json::object());
    EXPECT_EQ(stop_monitor.reply, Reply("null"));
}

TEST_F(RecorderRows, MissingArgumentsFailBeforeTheRecorderRuns) {
    // deviceName is missing, so decoding fails with the missing-key error and the recorder is
    // never reached.
    const Outcome start = call(app, "clone_start_record", nlohmann::json{{"deviceId", "mic"}, {"deviceKind", "input"}});
    EXPECT_EQ(start.reply,
              std::unexpected(std::string(
                  "invalid args `deviceName` for command `clone_start_record`: command clone_start_record missing required key deviceName")));
}

}  // namespace
}  // namespace tavro::test
