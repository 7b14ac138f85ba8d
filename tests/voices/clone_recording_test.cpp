// Recorded bytes sent by a page become a file in clone_recordings.

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "voices/clone_recording.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// recording_extension trims spaces (including U+3000), lowercases, and drops leading dots. It
// accepts only webm, ogg, wav, flac, m4a, aac and mp3. Anything else becomes webm, including
// absent, empty, "." and "wav/". For example, " .Ogg " gives ogg, and mp4 gives webm.
TEST(SaveCloneRecording, ExtensionTable) {
    struct Case {
        std::optional<std::string> extension;
        const char* expected;
    };
    const Case cases[] = {
        {".WEBM", "webm"}, {"mp4", "webm"},  {std::nullopt, "webm"}, {" .Ogg ", "ogg"}, {"..wav", "wav"},
        {"FLAC", "flac"},  {"m4a", "m4a"},   {"aac", "aac"},         {"mp3", "mp3"},    {"", "webm"},
        {".", "webm"},     {"wav/", "webm"}, {"\u3000wav\u3000", "wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(recording_extension(c.extension), c.expected) << c.extension.value_or("null");
}

TEST(SaveCloneRecording, WritesTheBytesIntoTheRecordingsFolder) {
    test::TempDir dir;
    AppHandle app;
    app.state = std::make_shared<AppState>();
    app.state->output_dir = dir / "tts_output";

    const std::vector<std::uint8_t> bytes = {'R', 'I', 'F', 'F', 0, 255, 7};
    // The folder clone_recordings is created under output_dir, which does not exist yet. The file
    // name starts with record_ and uses the cleaned extension.
    auto path = save_clone_recording(app, {.data = bytes, .extension = " .Ogg "});
    ASSERT_TRUE(path) << test::error_text(path);
    const fs::path file(*path);
    EXPECT_EQ(file.parent_path(), app.state->output_dir / "clone_recordings");
    EXPECT_TRUE(file.filename().string().starts_with("record_"));
    EXPECT_EQ(file.extension(), ".ogg");
    // The bytes, including the NUL and 0xFF, are written unchanged.
    EXPECT_EQ(test::read_file(file), std::string("RIFF\0\xFF\x07", 7));

    auto empty = save_clone_recording(app, {.data = {}, .extension = "wav"});
    ASSERT_FALSE(empty);
    EXPECT_EQ(test::error_text(empty), "录音数据为空");

    // A plain file now sits at output_dir, so creating clone_recordings beneath it fails.
    app.state->output_dir = dir / "file";
    test::write_file(app.state->output_dir, "x");
    auto blocked = save_clone_recording(app, {.data = bytes, .extension = std::nullopt});
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(test::error_text(blocked).starts_with("创建录音目录失败：")) << test::error_text(blocked);
}

}  // namespace
}  // namespace tavro
