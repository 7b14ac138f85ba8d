// Clone reference preparation: FFmpeg on fixtures made at test time, stub
// FFmpeg scripts for the branches a real FFmpeg does not reach, and the
// recognition request against the in-process fake service.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/process.hpp"
#include "support/fake_service.hpp"
#include "support/log_capture.hpp"
#include "support/test_support.hpp"
#include "voices/clone_reference.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeService;
using test::RecordedRequest;

// ---- WAV headers and fixtures ----

struct WavInfo {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    double seconds = 0;
};

// Assembles four bytes little-endian, e.g. 44 AC 00 00 gives 44100. Casting each byte through
// unsigned char stops bytes of 0x80 and above from sign-extending. The caller must make sure at +
// 3 lies inside the view.
std::uint32_t le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Walks the RIFF chunks; nullopt when the bytes are not a PCM WAV.
std::optional<WavInfo> wav_info(std::string_view bytes) {
    // A WAV starts with "RIFF", a four-byte size, then "WAVE", so chunks begin at offset 12.
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") return std::nullopt;
    WavInfo info;
    std::size_t at = 12;
    bool have_fmt = false;
    // A chunk is read only while its full eight-byte header is present.
    while (at + 8 <= bytes.size()) {
        const std::string_view id = bytes.substr(at, 4);
        const std::uint32_t size = le32(bytes, at + 4);
        // The fmt fields sit at fixed offsets past the chunk start: channels at +10, rate at +12,
        // bits at +22. At least 24 bytes must be present to read up to bits.
        if (id == "fmt " && at + 24 <= bytes.size()) {
            info.channels = le16(bytes, at + 10);
            info.rate = static_cast<int>(le32(bytes, at + 12));
            info.bits = le16(bytes, at + 22);
            have_fmt = true;
        } else if (id == "data" && have_fmt) {
            // The claimed size is clipped to the bytes actually present, so a header that claims
            // more data than was written still yields the real length.
            const std::size_t data = std::min<std::size_t>(size, bytes.size() - at - 8);
            // Bytes per second are rate × channels × bits / 8. For example, 44100 Hz mono 16-bit
            // is 88200 bytes/s, so 2,646,000 data bytes make 30 s.
            info.seconds = static_cast<double>(data) / (info.rate * info.channels * info.bits / 8);
            return info;
        }
        // Chunks are padded to an even length: a chunk of size 3 advances 8 + 3 + 1 = 12 bytes.
        at += 8 + size + (size & 1);
    }
    // Reaching the end without a data chunk after fmt means the bytes are not a PCM WAV.
    return std::nullopt;
}

// Adds quiet logging and -y, so fixtures can be rebuilt over existing files. A failed run is
// recorded as a test failure, with ffmpeg's stderr or the launch error.
void ffmpeg_make(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = run_process(argv, ProcessOptions{60s});
    ASSERT_TRUE(run && run->succeeded()) << (run ? run->err : run.error().message());
}

// Fixtures shared by the whole suite, made once.
struct Fixtures {
    // The folder lives as long as the static Fixtures object, so the files stay for the whole test
    // run.
    test::TempDir dir;
    fs::path wav40, wav12, mp4, mute_video, my_voice, dot_wav, text_mp3, blank_stem;
    fs::path real_ffmpeg;

    Fixtures() {
        // If find_program finds nothing, the bare name "ffmpeg" is used.
        real_ffmpeg = find_program("ffmpeg").value_or("ffmpeg");
        wav40 = dir / "tone40.wav";
        wav12 = dir / "tone12.wav";
        mp4 = dir / "clip.mp4";
        mute_video = dir / "mute.mp4";
        // A 40 s, 48 kHz stereo tone. It tests the 30 s cap together with the downmix to mono and
        // the resampling.
        ffmpeg_make({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=40", "-ac", "2", wav40.string()});
        // A 12 s tone, shorter than the 30 s cap, so its own length is kept.
        ffmpeg_make({"-f", "lavfi", "-i", "sine=frequency=330:duration=12", wav12.string()});
        // A 5 s video with an AAC sound track; -shortest ends it with the shorter stream.
        ffmpeg_make({"-f", "lavfi", "-i", "testsrc=duration=5:size=160x120:rate=10", "-f", "lavfi", "-i",
                     "sine=duration=5", "-c:v", "mpeg4", "-c:a", "aac", "-shortest", mp4.string()});
        // -an leaves the clip without sound, so any attempt to extract audio from it must fail.
        ffmpeg_make({"-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=10", "-an", "-c:v", "mpeg4",
                     mute_video.string()});
        fs::create_directories(dir / "clips");
        // A name with a space and an upper-case extension. It feeds the suggested id and the video
        // detection.
        my_voice = dir / "clips" / "My Voice.MP4";
        fs::copy_file(mp4, my_voice);
        fs::create_directories(dir / "dot");
        // A file whose whole name is ".wav", inside its own folder.
        dot_wav = dir / "dot" / ".wav";
        fs::copy_file(wav12, dot_wav);
        // A stem made of spaces only, which should yield the fallback id.
        blank_stem = dir / "   .wav";
        fs::copy_file(wav12, blank_stem);
        text_mp3 = dir / "x.mp3";
        // Plain text under an audio extension, which ffmpeg cannot decode.
        test::write_file(text_mp3, "this is a text file, not audio\n");
    }
};

// A function-local static is built on first use and only once per process, so the slow ffmpeg runs
// are not repeated per test.
const Fixtures& fixtures() {
    static const Fixtures f;
    return f;
}

// Real FFmpeg behind a script that appends its argv (one per line, then
// "--") to `log`.
fs::path logging_ffmpeg(const test::TempDir& dir, const fs::path& log) {
    // The shell script writes each argument on its own line, then "--", and execs the real ffmpeg
    // with the same arguments. Output and exit code are therefore unchanged.
    return test::write_script(dir / "ffmpeg-logged",
                       "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\n"
                       "printf -- '--\\n' >> '" + log.string() + "'\n"
                       "exec '" + fixtures().real_ffmpeg.string() + "' \"$@\"");
}

// The list starts with one empty run, and each "--" closes the current run and opens the next.
// Lines a, b, --, c, -- give {a,b}, {c}, {}, and pop_back removes the trailing empty one. A
// missing log gives no runs.
std::vector<std::vector<std::string>> logged_runs(const fs::path& log) {
    std::vector<std::vector<std::string>> runs(1);
    if (!fs::exists(log)) return {};
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line == "--") runs.emplace_back();
        else runs.back().push_back(line);
    }
    runs.pop_back();
    return runs;
}

// True only when wanted appears as a contiguous, in-order slice of argv.
bool contains_sequence(const std::vector<std::string>& argv, const std::vector<std::string>& wanted) {
    return std::search(argv.begin(), argv.end(), wanted.begin(), wanted.end()) != argv.end();
}

// Turns success or failure into one string, so a single EXPECT_EQ also shows the message when a
// call fails.
std::string error_of(const Status& s) { return s ? "ok" : s.error().message(); }

// ---- pure helpers ----

TEST(CloneReference, SuggestedVoiceIdFromTheFileName) {
    struct Case {
        std::string path;
        std::string expected;
    };
    // The id is the file stem trimmed (including U+3000): the part before the last dot. A
    // leading-dot name such as ".wav" keeps its whole name, as std::filesystem's stem does. A
    // blank result, "..", bytes that are not UTF-8, or an empty path give "clone-voice".
    const Case cases[] = {
        {"/clips/My Voice.MP4", "My Voice"},
        {"/clips/sample.m4a", "sample"},
        {"/clips/.wav", ".wav"},
        {"/clips/take.one.wav", "take.one"},
        {"/clips/noext", "noext"},
        {"/clips/   .wav", "clone-voice"},
        {"/clips/\u3000 名字 .wav", "名字"},
        {"/clips/..", "clone-voice"},
        {"/clips/\xFF\xFE.wav", "clone-voice"},
        {"", "clone-voice"},
    };
    for (const auto& c : cases) EXPECT_EQ(suggested_voice_id(c.path), c.expected) << c.path;
}

TEST(CloneReference, SecondsAlwaysHaveThreeDecimalsAndAFullStop) {
    // The window sets the locale from the environment; a comma-decimal locale
    // must not turn 30.000 into 30,000. The test compiles its own German
    // locale, so the check does not depend on the locales a machine has.
    test::TempDir locales;
    // localedef compiles de_DE into a temporary folder, and LOCPATH points setlocale at that
    // folder.
    const auto compiled = run_process({"localedef", "-i", "de_DE", "-f", "UTF-8", (locales / "de_DE.UTF-8").string()},
                                      {std::chrono::seconds(120)});
    ASSERT_TRUE(compiled && compiled->succeeded()) << (compiled ? compiled->err : compiled.error().message());
    // The name is copied, since the pointer setlocale returns may be overwritten by the next call.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    ::setenv("LOCPATH", locales.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // Confirming the comma decimal point first means a pass really proves seconds_text ignores the
    // locale.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    struct Case {
        double seconds;
        const char* expected;
    };
    // Values round to three decimals: 12.3456 gives 12.346, and 0.1 gives 0.100.
    for (const Case c : {Case{30, "30.000"}, Case{5.0, "5.000"}, Case{0.2, "0.200"}, Case{0.1, "0.100"},
                         Case{12.3456, "12.346"}, Case{0, "0.000"}, Case{1234.5, "1234.500"}})
        EXPECT_EQ(seconds_text(c.seconds), c.expected);
    // The old locale is restored and LOCPATH removed, so later tests see the original settings.
    std::setlocale(LC_ALL, old.c_str());
    ::unsetenv("LOCPATH");
}

// ---- FFmpeg steps on real files ----

TEST(CloneFfmpeg, ExtractionTakesTheFirstSecondsAsMono44k) {
    const auto& f = fixtures();
    test::TempDir out;
    struct Case {
        fs::path input;
        double seconds;
    };
    // The 40 s source is capped at 30 s, while the shorter sources and both videos keep their own
    // lengths.
    for (const Case& c : {Case{f.wav40, 30.0}, Case{f.wav12, 12.0}, Case{f.mp4, 5.0}, Case{f.my_voice, 5.0}}) {
        // The nested folder does not exist beforehand, so extraction must create the output's
        // parent folders.
        const fs::path wav = out / "nested" / "source.wav";
        ASSERT_EQ(error_of(ffmpeg_extract_source_audio(f.real_ffmpeg, c.input, wav, 30)), "ok") << c.input;
        const auto info = wav_info(test::read_file(wav));
        ASSERT_TRUE(info) << c.input;
        EXPECT_EQ(info->rate, 44100);
        EXPECT_EQ(info->channels, 1);
        EXPECT_EQ(info->bits, 16);
        // 0.1 s allows for encoder padding at the end.
        EXPECT_NEAR(info->seconds, c.seconds, 0.1) << c.input;
    }
}

TEST(CloneFfmpeg, ExtractionFailures) {
    const auto& f = fixtures();
    test::TempDir out;
    const fs::path wav = out / "source.wav";
    // A missing input is refused with its path before ffmpeg is launched.
    EXPECT_EQ(error_of(ffmpeg_extract_source_audio(f.real_ffmpeg, out / "missing.wav", wav, 30)),
              "输入文件不存在：" + (out / "missing.wav").string());
    // A video without sound and a text file: FFmpeg's own error text.
    for (const fs::path& input : {f.mute_video, f.text_mp3}) {
        const std::string text = error_of(ffmpeg_extract_source_audio(f.real_ffmpeg, input, wav, 30));
        // The text must go past the prefix, so ffmpeg's own error text follows it.
        EXPECT_TRUE(text.starts_with("ffmpeg 分离音频失败：") && text.size() > std::strlen("ffmpeg 分离音频失败："))
            << text;
    }
    // A binary that cannot be launched names itself and the input.
    EXPECT_EQ(error_of(ffmpeg_extract_source_audio("/nonexistent/ffmpeg", f.wav12, wav, 30)),
              "启动 ffmpeg 分离音频失败：/nonexistent/ffmpeg（输入：" + f.wav12.string() + "）");
    const auto failed = ffmpeg_extract_source_audio("/nonexistent/ffmpeg", f.wav12, wav, 30);
    ASSERT_TRUE(!failed && failed.error().cause());  // the system's reason stays for the log
}

// Four stub scripts: exit 0 with no output, exit 0 with a stderr line, exit 1 in silence, and
// death by SIGKILL.
TEST(CloneFfmpeg, StubBranchesExitZeroWithoutOutputAndSilentFailures) {
    const auto& f = fixtures();
    test::TempDir dir;
    const fs::path out = dir / "out.wav";
    const fs::path silent_ok = test::write_script(dir / "ok-no-file", "exit 0");
    const fs::path loud_ok = test::write_script(dir / "ok-loud", "echo '  something odd  ' >&2\nexit 0");
    const fs::path silent_fail = test::write_script(dir / "fail-silent", "exit 1");
    const fs::path killed = test::write_script(dir / "killed", "kill -9 $$");

    // Exit 0 with no output file still fails. With nothing on stderr the message names the input.
    EXPECT_EQ(error_of(ffmpeg_extract_source_audio(silent_ok, f.wav12, out, 30)),
              "ffmpeg 分离音频失败（输入：" + f.wav12.string() + "）");
    // Trimmed stderr becomes the reason even when the exit code is 0.
    EXPECT_EQ(error_of(ffmpeg_extract_source_audio(loud_ok, f.wav12, out, 30)), "ffmpeg 分离音频失败：something odd");
    EXPECT_EQ(error_of(ffmpeg_cut_range(silent_fail, f.wav12, out, 0, 30, true)),
              "ffmpeg 截取音频失败（输入：" + f.wav12.string() + "，输出：" + out.string() + "）");
    EXPECT_EQ(error_of(ffmpeg_cut_range(silent_ok, f.wav12, out, 0, 30, true)),
              "ffmpeg 截取音频失败（输入：" + f.wav12.string() + "，输出：" + out.string() + "）");
    // Death by a signal is reported like a silent exit 1.
    EXPECT_EQ(error_of(ffmpeg_cut_range(killed, f.wav12, out, 0, 30, true)),
              "ffmpeg 截取音频失败（输入：" + f.wav12.string() + "，输出：" + out.string() + "）");
    EXPECT_EQ(error_of(ffmpeg_cut_range(loud_ok, f.wav12, out, 0, 30, true)), "ffmpeg 截取音频失败：something odd");
    // exit 1 while an output exists from before still fails
    test::write_file(out, "old");
    // An output file left from before does not turn a non-zero exit into success.
    EXPECT_EQ(error_of(ffmpeg_cut_range(silent_fail, f.wav12, out, 0, 30, true)),
              "ffmpeg 截取音频失败（输入：" + f.wav12.string() + "，输出：" + out.string() + "）");
}

TEST(CloneFfmpeg, CutChecksAndResampling) {
    const auto& f = fixtures();
    test::TempDir dir;
    const fs::path out = dir / "cut.wav";
    // A zero or negative length is rejected before the input is even checked; the input here
    // exists.
    EXPECT_EQ(error_of(ffmpeg_cut_range(f.real_ffmpeg, f.wav12, out, 0, 0, true)), "截取时长无效");
    EXPECT_EQ(error_of(ffmpeg_cut_range(f.real_ffmpeg, f.wav12, out, 0, -1, true)), "截取时长无效");
    EXPECT_EQ(error_of(ffmpeg_cut_range(f.real_ffmpeg, dir / "none.wav", out, 0, 1, true)),
              "输入音频不存在：" + (dir / "none.wav").string());
    EXPECT_EQ(error_of(ffmpeg_cut_range("/nonexistent/ffmpeg", f.wav12, out, 0, 1, true)),
              "启动 ffmpeg 截取失败：/nonexistent/ffmpeg（输入：" + f.wav12.string() + "）");

    // Starting at 2 s and taking 30 s out of the 40 s file gives 30 s. With resampling on, that
    // comes out at 16 kHz mono 16-bit.
    ASSERT_EQ(error_of(ffmpeg_cut_range(f.real_ffmpeg, f.wav40, out, 2, 30, true)), "ok");
    auto info = wav_info(test::read_file(out));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->rate, 16000);
    EXPECT_EQ(info->channels, 1);
    EXPECT_EQ(info->bits, 16);
    EXPECT_NEAR(info->seconds, 30, 0.05);

    // With resampling off the cut keeps the source rate (44100 here), and 0.2 s starting at 1.5 s
    // is cut exactly.
    ASSERT_EQ(error_of(ffmpeg_cut_range(f.real_ffmpeg, f.wav12, out, 1.5, 0.2, false)), "ok");
    info = wav_info(test::read_file(out));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->rate, 44100);
    EXPECT_NEAR(info->seconds, 0.2, 0.01);
}

TEST(CloneFfmpeg, RelativeAndProtocolLookingNamesReachFfmpegAsAbsolutePaths) {
    const auto& f = fixtures();
    test::TempDir dir;
    const fs::path log = dir / "argv.log";
    const fs::path ffmpeg = logging_ffmpeg(dir, log);
    // A relative name of this form would be taken by ffmpeg as its concat protocol rather than as
    // a file.
    const fs::path odd = dir / "concat:a|b.wav";
    fs::copy_file(f.wav12, odd);
    const fs::path cwd = fs::current_path();
    // Working in dir makes both relative names resolve there. The old folder is restored before
    // any assertion can stop the test.
    fs::current_path(dir.path());
    const Status done = ffmpeg_extract_source_audio(ffmpeg, "concat:a|b.wav", "out.wav", 30);
    fs::current_path(cwd);
    ASSERT_EQ(error_of(done), "ok");
    const auto runs = logged_runs(log);
    ASSERT_EQ(runs.size(), 1u);
    // The input reaches ffmpeg as an absolute path, which cannot be read as a protocol.
    EXPECT_TRUE(contains_sequence(runs[0], {"-i", odd.string()}));
    EXPECT_EQ(runs[0].back(), (dir / "out.wav").string());
}

// ---- the recognition request ----

// A fake /asr that checks the upload like the real service would need it:
// a 16 kHz mono 16-bit WAV of at most 30 s.
FakeReply check_asr_upload(const RecordedRequest& r, FakeReply answer) {
    // The parts must come in exactly this order, so parts[0] below is the file.
    if (r.part_names() != std::vector<std::string>{"file", "language", "timestamps", "max_segment_chars"})
        return FakeReply::json(422, R"({"detail":"parts"})");
    const auto& file = r.parts[0];
    if (file.content_type != "audio/wav") return FakeReply::json(422, R"({"detail":"content type"})");
    const auto info = wav_info(file.data);
    // 30.01 s allows for rounding in the cut.
    if (!info || info->rate != 16000 || info->channels != 1 || info->bits != 16 || info->seconds > 30.01)
        return FakeReply::json(422, R"({"detail":"not 16k mono"})");
    if (r.part("language") != "Chinese" || r.part("timestamps") != "true" || r.part("max_segment_chars") != "30")
        return FakeReply::json(422, R"({"detail":"fields"})");
    return answer;
}

// Four segments cover 0–11000 ms, and the text is their concatenation. The full run below
// therefore expects a clip of 0–11000 ms and 11 s.
constexpr const char* kWorkedExample = R"({"text":"大家好，今天天气很好。我们去公园散步吧！那里有很多花。","segments":[
    {"text":"大家好，","start_ms":0,"end_ms":1500},{"text":"今天天气很好。","start_ms":1500,"end_ms":4000},
    {"text":"我们去公园散步吧！","start_ms":4000,"end_ms":8000},{"text":"那里有很多花。","start_ms":8000,"end_ms":11000}]})";

TEST(RecognizeReferenceAudio, RequestShapeAndEndpointForms) {
    FakeService fake;
    fake.reply("POST", "/asr", FakeReply::json(200, R"({"text":"好","segments":[]})"));
    test::TempDir dir;
    const fs::path wav = dir / "asr_30s_1.wav";
    test::write_file(wav, test::tiny_wav(1600));

    // The second form is padded with spaces and U+3000 and has trailing slashes. Both forms must
    // reach the target /asr.
    for (const std::string& endpoint : {fake.url("/asr"), "  " + fake.url("/asr///") + "\u3000"}) {
        auto answer = recognize_reference_audio(endpoint, wav);
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_EQ(answer->text, "好");
    }
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.target, "/asr");
        ASSERT_EQ(r.part_names(), (std::vector<std::string>{"file", "language", "timestamps", "max_segment_chars"}));
        // The upload takes its file name from the audio path.
        EXPECT_EQ(r.parts[0].file_name, "asr_30s_1.wav");
        EXPECT_EQ(r.parts[0].content_type, "audio/wav");
        EXPECT_EQ(r.parts[0].data, test::tiny_wav(1600));
        EXPECT_EQ(r.part("language"), "Chinese");
        EXPECT_EQ(r.part("timestamps"), "true");
        EXPECT_EQ(r.part("max_segment_chars"), "30");
        // Only the file part carries a content type.
        EXPECT_FALSE(r.parts[1].content_type);
    }
    // Endpoints that trim to nothing, or to slashes only, are refused as empty.
    for (const char* empty : {"/", "", "  ", "///"}) {
        auto answer = recognize_reference_audio(empty, wav);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), "ASR 地址为空") << empty;
    }
}

TEST(RecognizeReferenceAudio, AnswerTexts) {
    FakeService fake;
    test::TempDir dir;
    const fs::path wav = dir / "a.wav";
    test::write_file(wav, test::tiny_wav(1600));
    const std::string url = fake.url("/asr");
    // The body is invalid JSON 400+ characters long. The error quotes only its first 300
    // characters.
    const std::string long_body = R"({"text": )" + std::string(400, 'x');
    struct Case {
        FakeReply reply;
        std::string expected;  // "text=…" on success, else the error
    };
    // Non-2xx answers give the JSON detail or the raw body, plus the URL. Up to two BOMs and
    // surrounding spaces are tolerated. A missing, null or non-string text is a parse failure, and
    // so are single quotes and a fractional start_ms. Extra fields and a null start_ms pass when
    // text is present.
    const Case cases[] = {
        {FakeReply::json(503, R"({"detail":"busy"})"), "ASR 返回 503 Service Unavailable: busy（" + url + "）"},
        {FakeReply::text(500, "<html>oops</html>"), "ASR 返回 500 Internal Server Error: <html>oops</html>（" + url + "）"},
        {FakeReply::json(200, "\xEF\xBB\xBF\xEF\xBB\xBF  {\"text\":\"带 BOM\"}  "), "text=带 BOM"},
        {FakeReply::json(200, R"({"segments":[{"text":"a","start_ms":1500.0}]})"),
         "解析 ASR 响应失败（" + url + "）: " + R"({"segments":[{"text":"a","start_ms":1500.0}]})"},
        {FakeReply::json(200, "{'text': 'python'}"), "解析 ASR 响应失败（" + url + "）: {'text': 'python'}"},
        {FakeReply::json(200, long_body), "解析 ASR 响应失败（" + url + "）: " + long_body.substr(0, 300)},
        {FakeReply::json(200, R"({"text":null})"), "解析 ASR 响应失败（" + url + "）: " + R"({"text":null})"},
        {FakeReply::json(200, R"({"text":"t","extra":1,"segments":[{"text":"s","start_ms":null}]})"), "text=t"},
    };
    for (const auto& c : cases) {
        fake.reply("POST", "/asr", c.reply);
        auto answer = recognize_reference_audio(url, wav);
        EXPECT_EQ(answer ? "text=" + answer->text : answer.error().message(), c.expected);
    }
    // The connection is dropped partway through the body, which gives the read error instead of a
    // parse error.
    FakeReply dropped = FakeReply::json(200, std::string(2000, ' ') + "{}");
    dropped.drop_mid_body = true;
    fake.reply("POST", "/asr", dropped);
    auto broken = recognize_reference_audio(url, wav);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "读取 ASR 响应失败");

    // Nothing listens on this port, so connecting fails and names the URL.
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/asr";
    auto refused = recognize_reference_audio(closed, wav);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "无法连接 ASR 服务：" + closed);
}

TEST(RecognizeReferenceAudio, AudioFileChecks) {
    test::TempDir dir;
    // The URL is a closed port. Each expected error is about the file, so the file checks run
    // before any connection is tried.
    const std::string url = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/asr";
    // 43 bytes are refused as too small, and the message reports the size.
    test::write_file(dir / "small.wav", std::string(43, 'x'));
    // A folder with a .wav name exists but cannot be read as a file.
    fs::create_directories(dir / "folder.wav");
    struct Case {
        fs::path audio;
        std::string expected;
    };
    const Case cases[] = {
        {dir / "none.wav", "ASR 音频不存在：" + (dir / "none.wav").string()},
        {dir / "small.wav", "ASR 音频过小（43 字节）：" + (dir / "small.wav").string()},
        {dir / "folder.wav", "读取 ASR 音频失败：" + (dir / "folder.wav").string()},
    };
    for (const auto& c : cases) {
        auto answer = recognize_reference_audio(url, c.audio);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), c.expected);
    }
}

// ---- the whole command ----

class PrepareCloneReference : public ::testing::Test {
protected:
    test::TempDir dir;
    AppHandle app;
    FakeService fake;
    test::HandlerScope asr_route;
    fs::path argv_log;
    CloneSeams seams;

    // The ffmpeg seam returns the logging wrapper, so each test can read the argv of every run.
    // now_ms is fixed, so every file name ends in _1718000000000.
    void SetUp() override {
        app.state = std::make_shared<AppState>();
        app.state->output_dir = dir / "data" / "tts_output";
        argv_log = dir / "argv.log";
        const fs::path ffmpeg = logging_ffmpeg(dir, argv_log);
        seams.find_ffmpeg = [ffmpeg] { return std::optional<fs::path>(ffmpeg); };
        seams.now_ms = [] { return std::int64_t{1718000000000}; };
    }

    // Each call reassigns asr_route with a new body. The upload is still checked before the body
    // is returned.
    void answer_asr(std::string body) {
        asr_route = fake.on("POST", "/asr", [body](const RecordedRequest& r) { return check_asr_upload(r, FakeReply::json(200, body)); });
    }

    // A missing endpoint defaults to the fake's /asr.
    Result<CloneReference> prepare(const std::string& path, std::optional<std::string> endpoint = std::nullopt) {
        return prepare_clone_reference(
            app, {.audio_path = path, .asr_endpoint = endpoint ? endpoint : std::optional(fake.url("/asr"))}, seams);
    }

    fs::path work() const { return app.state->output_dir / "clone_work"; }
};

TEST_F(PrepareCloneReference, AudioSourceGivesTheBestWindowAndAllThreeFiles) {
    answer_asr(kWorkedExample);
    const auto& f = fixtures();
    // Surrounding spaces and a tab in the path are trimmed.
    auto ref = prepare("  " + f.wav40.string() + " \t");
    ASSERT_TRUE(ref) << test::error_text(ref);
    EXPECT_EQ(ref->suggested_voice_id, "tone40");
    EXPECT_EQ(ref->prompt_text, "大家好，今天天气很好。我们去公园散步吧！那里有很多花。");
    EXPECT_EQ(ref->clipped_audio_path, (work() / "prompt_1718000000000.wav").string());
    EXPECT_EQ(ref->clip_start_ms, 0);
    EXPECT_EQ(ref->clip_end_ms, 11000);
    // The message says audio for this source and gives the chosen window in milliseconds.
    EXPECT_EQ(ref->message, "已从音频分离/截取前 30s 识别；参考文本对应 0–11000ms");

    // source is the first 30 s at 44.1 kHz, and asr is its 16 kHz copy. prompt is the 0–11000 ms
    // window, so 11 s.
    for (const auto& [name, rate, seconds] : {std::tuple{"source_30s_1718000000000.wav", 44100, 30.0},
                                               std::tuple{"asr_30s_1718000000000.wav", 16000, 30.0},
                                               std::tuple{"prompt_1718000000000.wav", 44100, 11.0}}) {
        const auto info = wav_info(test::read_file(work() / name));
        ASSERT_TRUE(info) << name;
        EXPECT_EQ(info->rate, rate) << name;
        EXPECT_EQ(info->channels, 1) << name;
        EXPECT_EQ(info->bits, 16) << name;
        EXPECT_NEAR(info->seconds, seconds, 0.05) << name;
    }
    const auto runs = logged_runs(argv_log);
    ASSERT_EQ(runs.size(), 3u);
    // The first run seeks before -i with "0" and caps at 30.000. The later runs read the extracted
    // source and seek after -i with three-decimal seconds. The prompt cut has no -ar, so it keeps
    // 44100.
    EXPECT_EQ(runs[0], (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-y", "-ss", "0", "-t", "30.000",
                                                 "-i", f.wav40.string(), "-acodec", "pcm_s16le", "-ar", "44100", "-ac",
                                                 "1", "-f", "wav", (work() / "source_30s_1718000000000.wav").string()}));
    const std::string source = (work() / "source_30s_1718000000000.wav").string();
    EXPECT_EQ(runs[1], (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-y", "-i", source, "-ss", "0.000",
                                                 "-t", "30.000", "-acodec", "pcm_s16le", "-ar", "16000", "-ac", "1", "-f",
                                                 "wav", (work() / "asr_30s_1718000000000.wav").string()}));
    EXPECT_EQ(runs[2], (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-y", "-i", source, "-ss", "0.000",
                                                 "-t", "11.000", "-acodec", "pcm_s16le", "-f", "wav",
                                                 (work() / "prompt_1718000000000.wav").string()}));
}

TEST_F(PrepareCloneReference, VideoSourcesLoseThePictureAndSayVideo) {
    answer_asr(R"({"text":"你好。","segments":[{"text":"你好。","start_ms":5000,"end_ms":5100}]})");
    auto ref = prepare(fixtures().my_voice.string());
    ASSERT_TRUE(ref) << test::error_text(ref);
    EXPECT_EQ(ref->suggested_voice_id, "My Voice");
    EXPECT_EQ(ref->message, "已从视频分离/截取前 30s 识别；参考文本对应 5000–5100ms");
    const auto runs = logged_runs(argv_log);
    ASSERT_EQ(runs.size(), 3u);
    // -vn drops the picture when the input is a video.
    EXPECT_TRUE(contains_sequence(runs[0], {"-i", fixtures().my_voice.string(), "-vn", "-acodec"}));
    // a 100 ms window is cut as 0.2 s at 5 s
    EXPECT_TRUE(contains_sequence(runs[2], {"-ss", "5.000", "-t", "0.200"}));
    // the 5 s video gives a 5 s excerpt: its length alone fails nothing
    const auto info = wav_info(test::read_file(work() / "source_30s_1718000000000.wav"));
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->seconds, 5.0, 0.1);
}

TEST_F(PrepareCloneReference, TwelveSecondSourceAndTextWithoutSegments) {
    // With no segments the text is trimmed, and the window becomes 0–15000 ms even though the
    // audio lasts only 12 s.
    answer_asr(R"({"text":"  只有文字，没有时间。 "})");
    auto ref = prepare(fixtures().wav12.string());
    ASSERT_TRUE(ref) << test::error_text(ref);
    EXPECT_EQ(ref->prompt_text, "只有文字，没有时间。");
    EXPECT_EQ(ref->clip_start_ms, 0);
    EXPECT_EQ(ref->clip_end_ms, 15000);
    EXPECT_TRUE(ref->message.ends_with("参考文本对应 0–15000ms"));
    const auto runs = logged_runs(argv_log);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(contains_sequence(runs[2], {"-ss", "0.000", "-t", "15.000"}));
    const auto asr = wav_info(test::read_file(work() / "asr_30s_1718000000000.wav"));
    ASSERT_TRUE(asr);
    // The 16 kHz copy keeps the real 12 s length, though 30 s was requested.
    EXPECT_NEAR(asr->seconds, 12.0, 0.05);
}

TEST_F(PrepareCloneReference, SuggestedIdsOfOddNames) {
    answer_asr(kWorkedExample);
    // The suggested id follows suggested_voice_id through the whole command.
    auto dot = prepare(fixtures().dot_wav.string());
    ASSERT_TRUE(dot) << test::error_text(dot);
    EXPECT_EQ(dot->suggested_voice_id, ".wav");
    auto blank = prepare(fixtures().blank_stem.string());
    ASSERT_TRUE(blank) << test::error_text(blank);
    EXPECT_EQ(blank->suggested_voice_id, "clone-voice");
}

TEST_F(PrepareCloneReference, FailureTexts) {
    const auto& f = fixtures();
    const std::string url = fake.url("/asr");
    // The path shown in the ffmpeg failure texts is the logging wrapper's.
    const std::string ffmpeg = seams.find_ffmpeg()->string();

    // nothing at the path: refused before anything starts
    auto missing = prepare(f.wav40.string() + ".gone");
    EXPECT_EQ(test::error_text(missing), "参考音/视频文件不存在");
    EXPECT_EQ(test::error_text(prepare("   ")), "参考音/视频文件不存在");
    // something that is no regular file: FFmpeg would read a device or wait on a pipe
    EXPECT_EQ(test::error_text(prepare("/dev/zero")), "无法读取参考音/视频文件：不是普通文件（设备），未读取");
    EXPECT_EQ(test::error_text(prepare(dir.path().string())),
              "无法读取参考音/视频文件：不是普通文件（文件夹），未读取");
    // None of these refusals ran ffmpeg or created the work folder.
    EXPECT_TRUE(logged_runs(argv_log).empty());
    EXPECT_FALSE(fs::exists(work()));

    // A blank text with no usable segments fails. The message gives the trimmed text length and
    // the segment count.
    answer_asr(R"({"text":" ","segments":[]})");
    EXPECT_EQ(test::error_text(prepare(f.wav12.string())),
              "【ASR 结果】未识别到可用完整句（text 长度 0，segments 0）。请换更清晰的参考音/视频");
    // Segments whose text is blank are still counted (2) but give no usable sentence.
    answer_asr(R"({"text":"","segments":[{"text":" ","start_ms":1,"end_ms":2},{"text":"","start_ms":3,"end_ms":4}]})");
    EXPECT_EQ(test::error_text(prepare(f.wav12.string())),
              "【ASR 结果】未识别到可用完整句（text 长度 0，segments 2）。请换更清晰的参考音/视频");

    fake.reply("POST", "/asr", FakeReply::json(503, R"({"detail":"busy"})"));
    EXPECT_EQ(test::error_text(prepare(f.wav12.string())),
              "【ASR 请求】" + url + " → ASR 返回 503 Service Unavailable: busy（" + url + "）");
    // "/" is shown as given, then refused as empty.
    EXPECT_EQ(test::error_text(prepare(f.wav12.string(), "/")), "【ASR 请求】/ → ASR 地址为空");
    // the endpoint is shown as given, the request trims it
    EXPECT_EQ(test::error_text(prepare(f.wav12.string(), " " + url + "/ ")),
              "【ASR 请求】 " + url + "/  → ASR 返回 503 Service Unavailable: busy（" + url + "）");

    // rfind(prefix, 0) == 0 is a starts-with check. The soundless video fails in the separation
    // step, worded for video.
    EXPECT_EQ(test::error_text(prepare(f.mute_video.string()))
                  .rfind("【ffmpeg 分离音频】视频提取前 30s 失败（ffmpeg=" + ffmpeg + "）：ffmpeg 分离音频失败：", 0),
              0u)
        << test::error_text(prepare(f.mute_video.string()));
    // The text file fails with the 截取 prefix, but the inner reason comes from the separation step.
    EXPECT_EQ(test::error_text(prepare(f.text_mp3.string()))
                  .rfind("【ffmpeg 截取】前 30s 失败（ffmpeg=" + ffmpeg + "）：ffmpeg 分离音频失败：", 0),
              0u)
        << test::error_text(prepare(f.text_mp3.string()));

    // When no ffmpeg is found, the message points to the download setting.
    seams.find_ffmpeg = [] { return std::optional<fs::path>(); };
    EXPECT_EQ(test::error_text(prepare(f.wav12.string())),
              "未找到 ffmpeg 组件。请到 设置 → 版本检测 → FFmpeg 组件 一键下载");
}

// The page words an unreadable file plainly; the log keeps FFmpeg's text.
TEST_F(PrepareCloneReference, AFailureIsLoggedWithTheWholeText) {
    const auto& f = fixtures();
    test::LogCapture log;
    const std::string shown = test::error_text(prepare(f.text_mp3.string()));
    ASSERT_TRUE(shown.starts_with("【ffmpeg 截取】前 30s 失败")) << shown;
    const std::string name = f.text_mp3.filename().string();
    // The log line gives the file name cut to 20 bytes; x.mp3 is shorter, so all of it appears.
    EXPECT_EQ(log.count_containing("准备参考音频失败 batch=复刻 第 1/1 项「" + name.substr(0, 20)), 1);
    // The whole text shown on the page appears in the log exactly once.
    EXPECT_EQ(log.count_containing(shown), 1);
}

TEST_F(PrepareCloneReference, WorkFolderAndLaterStepFailures) {
    const auto& f = fixtures();
    answer_asr(kWorkedExample);
    test::TempDir stubs;
    // the 16 kHz copy fails: an FFmpeg that only does the extraction
    const std::string real = f.real_ffmpeg.string();
    // " $* " is padded with spaces so that " -ar 16000 " matches even at either end. Only the 16
    // kHz copy fails; the extraction uses -ar 44100 and passes.
    const fs::path only_extract = test::write_script(stubs / "only-extract",
                                              "case \" $* \" in *' -ar 16000 '*) exit 1;; esac\nexec '" + real + "' \"$@\"");
    seams.find_ffmpeg = [only_extract] { return std::optional<fs::path>(only_extract); };
    const std::string source = (work() / "source_30s_1718000000000.wav").string();
    const std::string asr = (work() / "asr_30s_1718000000000.wav").string();
    EXPECT_EQ(test::error_text(prepare(f.wav12.string())),
              "【ffmpeg 转码】ASR 用 16k 单声道失败：ffmpeg 截取音频失败（输入：" + source + "，输出：" + asr + "）");

    // the clip cut fails: everything but a cut without resampling works
    const fs::path no_clip = test::write_script(stubs / "no-clip",
                                         "case \" $* \" in *' -ss 0 '*|*' -ar 16000 '*) exec '" + real +
                                             "' \"$@\";; esac\necho 'clip refused' >&2\nexit 1");
    seams.find_ffmpeg = [no_clip] { return std::optional<fs::path>(no_clip); };
    EXPECT_EQ(test::error_text(prepare(f.wav12.string())),
              "【ffmpeg 截取】按时间轴截取参考音频失败：ffmpeg 截取音频失败：clip refused");

    // the work folder cannot be made: a file stands where a folder should be
    app.state->output_dir = dir / "blocked";
    // A plain file at output_dir blocks creation of clone_work beneath it.
    test::write_file(app.state->output_dir, "a file");
    const std::string text = test::error_text(prepare(f.wav12.string()));
    EXPECT_TRUE(text.starts_with("创建工作目录失败：")) << text;
}

TEST_F(PrepareCloneReference, BlankEndpointMeansTheDefaultOne) {
    // The default service is the fake here; the program's own default address
    // is pinned in DefaultService.EveryRouteIsOnTheLocalServicePort.
    app.default_service_base = fake.url();
    answer_asr(kWorkedExample);
    for (const std::optional<std::string>& endpoint :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" \u3000 ")}) {
        const auto answer =
            prepare_clone_reference(app, {.audio_path = fixtures().wav12.string(), .asr_endpoint = endpoint}, seams);
        EXPECT_TRUE(answer) << test::error_text(answer);
    }
    // One request arrived for each of the three blank forms.
    EXPECT_EQ(fake.request_count("POST", "/asr"), 3u);
    // a failure names the endpoint the request went to
    fake.reply("POST", "/asr", FakeReply::json(503, R"({"detail":"busy"})"));
    // With no endpoint given, the failure text names the resolved default URL.
    EXPECT_EQ(
        test::error_text(prepare_clone_reference(
            app, {.audio_path = fixtures().wav12.string(), .asr_endpoint = std::nullopt}, seams)),
        "【ASR 请求】" + fake.url("/asr") + " → ASR 返回 503 Service Unavailable: busy（" + fake.url("/asr") + "）");
}

}  // namespace
}  // namespace tavro
