#include "core/ffmpeg_input.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Whatever the name, FFmpeg gets an absolute path to a regular file: a name
// that reads like a protocol or an option only ever names the file.
TEST(FfmpegInput, NamesBecomeAbsolutePathsToRegularFiles) {
    TempDir dir;
    for (const char* name : {"take.wav", "concat:a|b.wav", "-x.wav", "http:x.mp3", "pipe:0"}) write_file(dir / name, "audio");
    fs::create_directory(dir / "folder.wav");
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);

    struct Case {
        fs::path given;
        std::string expected;  // the argument; "absent" or "refused" for a failure
    };
    const Case cases[] = {
        {dir / "take.wav", (dir / "take.wav").string()},
        {"take.wav", (dir / "take.wav").string()},
        {"concat:a|b.wav", (dir / "concat:a|b.wav").string()},
        {"-x.wav", (dir / "-x.wav").string()},
        {"http:x.mp3", (dir / "http:x.mp3").string()},
        {"pipe:0", (dir / "pipe:0").string()},
        {"missing.wav", "absent"},
        {"folder.wav", "refused"},
        {"fifo.wav", "refused"},
    };
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    for (const Case& c : cases) {
        const auto arg = ffmpeg_input(c.given);
        const std::string got = arg ? *arg : arg.error().refused ? "refused" : "absent";
        EXPECT_EQ(got, c.expected) << c.given;
    }
    const auto output = ffmpeg_output("-out.wav");
    fs::current_path(cwd);
    ASSERT_TRUE(output);
    EXPECT_EQ(*output, (dir / "-out.wav").string());
}

}  // namespace
}  // namespace tavro
