// check_audio_file: what counts as audio entering the program, against real
// files (libsndfile and Debian's FFmpeg, as the merge reads them).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/audio_check.hpp"
#include "support/fake_service.hpp"
#include "support/test_support.hpp"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

// A fixed path: these tests need the system's FFmpeg there and do not skip without it.
const fs::path kFfmpeg = "/usr/bin/ffmpeg";

TEST(CheckAudioFile, RefusesFilesWhoseHeaderLiesOrThatHoldNoFrame) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string says;  // part of the error text
    };
    // Each case must be refused, and only a fragment of the error text is matched, so wording
    // around it can change. In the first case, 0x7FFFFFF0 appears in the expected text as its
    // decimal value 2147483632.
    const std::vector<Case> cases = {
        {"data size past the file", wav_claiming(0x7FFFFFF0, 3200), "文件头声明 2147483632 字节音频数据，文件实际只有 3200 字节"},
        {"data size a little past the file", wav_claiming(3300, 3200), "文件头声明 3300 字节"},
        {"sample rate 0", wav_claiming(3200, 3200, 0), "Invalid sample rate: 0"},
        // FFmpeg demuxes it, but finds no frame in it.
        {"no channels", wav_claiming(3200, 3200, 16000, 0), "没有任何音频帧"},
        {"header only", wav_claiming(0, 0), "没有任何音频帧"},
        {"header only, claiming data", wav_claiming(3200, 0), "没有任何音频帧"},
        {"an HTML page", "<html><body>502 Bad Gateway</body></html>", "无法解码为音频"},
        {"empty", "", "文件为空"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "answer.wav";
        // Every case writes over the same answer.wav in one shared folder.
        write_file(file, c.bytes);
        const auto checked = check_audio_file(kFfmpeg, file);
        ASSERT_FALSE(checked);
        // The full error text is streamed on failure, so a mismatch shows what was actually said.
        EXPECT_NE(error_text(checked).find(c.says), std::string::npos) << error_text(checked);
    }
}

// An empty path stands for no FFmpeg, so only libsndfile judges the file.
TEST(CheckAudioFile, WithoutFfmpegRefusesWhatLibsndfileCannotRead) {
    TempDir dir;
    write_file(dir / "a.wav", wav_claiming(3200, 3200, 0));
    // The same sample-rate-0 file gives a different text here than with FFmpeg in the first test,
    // so the text shows which reader refused it.
    EXPECT_NE(error_text(check_audio_file({}, dir / "a.wav")).find("不是可识别的音频格式"), std::string::npos);
}

TEST(CheckAudioFile, AcceptsEveryFormatTheMergeReads) {
    TempDir dir;
    write_file(dir / "plain.wav", tiny_wav(1600));
    // Three 16-bit samples at 8000 Hz, mono: a file far shorter than the others.
    write_file(dir / "odd.wav", pcm16_wav({1, 2, 3}, 8000, 1));
    // Made by FFmpeg: 0.2 s of a tone in each format.
    const std::vector<std::pair<std::string, std::vector<std::string>>> made = {
        {"float.wav", {"-c:a", "pcm_f32le"}}, {"stereo24.wav", {"-ac", "2", "-c:a", "pcm_s24le"}},
        {"tone.aiff", {}},                     {"tone.flac", {}},
        {"tone.ogg", {"-c:a", "libvorbis"}},  {"tone.mp3", {}},
        {"tone.m4a", {"-c:a", "aac"}},         {"adpcm.wav", {"-c:a", "adpcm_ms"}},
        {"rf64.wav", {"-rf64", "always"}},
    };
    for (const auto& [name, options] : made) {
        // Each file is 0.2 s of a 16 kHz sine from FFmpeg's lavfi source. -nostdin and -y keep a
        // run from waiting on input or on an overwrite prompt.
        std::vector<std::string> argv = {kFfmpeg.string(), "-nostdin", "-y", "-f", "lavfi", "-i", "sine=d=0.2:r=16000"};
        // The options go between the input and the output path, where FFmpeg applies them to the
        // output file.
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back((dir / name).string());
        // A failed encode stops the test and names the file.
        ASSERT_EQ(run_quiet(argv), 0) << name;
    }
    // The two hand-written files and all nine made by FFmpeg.
    for (const char* name : {"plain.wav", "odd.wav", "float.wav", "stereo24.wav", "tone.aiff", "tone.flac", "tone.ogg",
                             "tone.mp3", "tone.m4a", "adpcm.wav", "rf64.wav"}) {
        SCOPED_TRACE(name);
        const auto checked = check_audio_file(kFfmpeg, dir / name);
        ASSERT_TRUE(checked) << error_text(checked);
        EXPECT_GT(checked->seconds, 0);
        // The merge measures the same file the same way.
        const auto measured = audio_length(kFfmpeg, dir / name);
        ASSERT_TRUE(measured);
        // Exact equality: the check and audio_length must agree on the length, not just come
        // close.
        EXPECT_EQ(measured->seconds, checked->seconds);
    }
}

}  // namespace
}  // namespace tavro::test
