// The speech recognition batch against the scripted fake service and the
// real FFmpeg: the events of each row, the counters, the outputs on disk,
// the request as sent, stopping, and the run's temporary files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/app_state.hpp"
#include "recognition/batch_rows.hpp"
#include "recognition/speech_batch.hpp"
#include "recognition_kit.hpp"
#include "support/log_capture.hpp"
#include "support/fake_service.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeReply;
using test::FakeService;
using test::read_file;
using test::RecordingSink;
using test::TempDir;
using test::write_file;

// (status, fileProgress, message) of one progress event.
using Step = std::tuple<std::string, double, std::string>;

constexpr const char* kAnswer =
    R"({"text":"  你好，世界。 ","segments":[{"text":"你好","start_ms":0,"end_ms":800},{"text":"世界","start_ms":900,"end_ms":1700}]})";
constexpr const char* kSrt = "1\n00:00:00,000 --> 00:00:00,800\n你好\n\n2\n00:00:00,900 --> 00:00:01,700\n世界\n\n";

// Media made once for the whole suite.
class SpeechBatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_ = new TempDir();
        test::make_tone_wav(media_->path() / "tone.wav");
        test::make_tone_mp4(media_->path() / "clip.mp4");
        test::make_noise_file(media_->path() / "noise.mp3");
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    // A row for a copy of a fixture, placed in this test's folder.
    SubtitleFileItem row(const std::string& fixture, const std::string& name) {
        const fs::path target = dir / "in" / name;
        fs::create_directories(target.parent_path());
        fs::copy_file(media_->path() / fixture, target, fs::copy_options::overwrite_existing);
        return row_for(target.string());
    }
    static SubtitleFileItem row_for(const std::string& path) {
        const fs::path p(path);
        std::string srt = path;
        if (p.has_extension()) srt.resize(srt.size() - p.extension().string().size());
        return SubtitleFileItem{path, p.parent_path().string(), p.filename().string(), srt + ".srt", "pending", 0, ""};
    }

    SpeechBatchSettings settings(bool srt = true, bool txt = true, bool overwrite = false) const {
        return {service.url("/asr"), "auto", 30, overwrite, txt, srt};
    }

    SpeechBatchEnv env() {
        SpeechBatchEnv e;
        e.events = &sink;
        e.cancel_requested = cancel;
        e.abandon_requested = abandon;
        e.ffmpeg = test::system_ffmpeg();
        e.temp_parent = temp;
        return e;
    }

    Status run(const std::vector<SubtitleFileItem>& rows, const SpeechBatchSettings& s) {
        return run_speech_batch(rows, s, env());
    }

    // `n` rows, copies of the tone named r0.wav, r1.wav, ...
    std::vector<SubtitleFileItem> tone_rows(int n) {
        std::vector<SubtitleFileItem> rows;
        for (int i = 0; i < n; ++i) rows.push_back(row("tone.wav", fmt::format("r{}.wav", i)));
        return rows;
    }

    // A run whose FFmpeg is a script with this body.
    Status run_with_ffmpeg(std::string_view body, const std::vector<SubtitleFileItem>& rows,
                           const SpeechBatchSettings& s) {
        SpeechBatchEnv e = env();
        e.ffmpeg = test::write_script(dir / "bin" / "ffmpeg", body);
        return run_speech_batch(rows, s, e);
    }

    // (status, fileProgress, message) of every progress event of one path.
    std::vector<Step> steps(const std::string& path) const {
        std::vector<Step> out;
        for (const json& e : sink.named("subtitle-progress"))
            if (e["path"] == path) out.emplace_back(e["status"], e["fileProgress"], e["message"]);
        return out;
    }

    json done_event() const {
        const auto done = sink.named("subtitle-done");
        EXPECT_EQ(done.size(), 1u);
        return done.empty() ? json() : done.back();
    }

    bool temp_is_empty() const { return fs::is_empty(temp); }

    static TempDir* media_;
    TempDir dir;
    fs::path temp = [this] {
        fs::create_directories(dir / "tmp");
        return dir / "tmp";
    }();
    FakeService service;
    RecordingSink sink;
    SharedFlag cancel = std::make_shared<std::atomic<bool>>(false);
    SharedFlag abandon = std::make_shared<std::atomic<bool>>(false);

    // What cancel_asr does: abandon what is in flight, and stop.
    void cancel_batch() {
        abandon->store(true);
        cancel->store(true);
    }
};

TempDir* SpeechBatchTest::media_ = nullptr;

TEST_F(SpeechBatchTest, WritesSrtAndTxtAndSendsTheFormInOrder) {
    service.reply("POST", "/asr", FakeReply::json(200, kAnswer));
    const auto audio = row("tone.wav", "a.wav");
    const auto video = row("clip.mp4", "v.mp4");
    ASSERT_TRUE(run({audio, video}, settings()));

    EXPECT_EQ(steps(audio.path), (std::vector<Step>{{"processing", 12, "正在转码音频"},
                                                    {"processing", 35, "正在调用 ASR 识别"},
                                                    {"done", 100, "SRT / TXT 已生成"}}));
    EXPECT_EQ(steps(video.path)[0], (Step{"processing", 12, "正在提取音频"}));
    EXPECT_EQ(read_file(audio.srt_path), kSrt);
    EXPECT_EQ(read_file(dir / "in/a.txt"), "你好，世界。\n");
    EXPECT_EQ(read_file(dir / "in/v.txt"), "你好，世界。\n");
    EXPECT_EQ(done_event(), json({{"processed", 2}, {"skipped", 0}, {"failed", 0}, {"total", 2}, {"cancelled", false}}));

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& req = requests[0];
    EXPECT_EQ(req.part_names(), (std::vector<std::string>{"file", "language", "timestamps", "max_segment_chars"}));
    EXPECT_EQ(req.part("language"), "auto");
    EXPECT_EQ(req.part("timestamps"), "true");
    EXPECT_EQ(req.part("max_segment_chars"), "30");
    const auto& file = req.parts[0];
    ASSERT_TRUE(file.file_name);
    EXPECT_TRUE(file.file_name->starts_with("tavro_asr_") && file.file_name->ends_with("_0.wav")) << *file.file_name;
    // no type of its own (libcurl would say application/octet-stream)
    EXPECT_EQ(file.content_type, std::nullopt);
    EXPECT_TRUE(requests[1].parts[0].file_name->ends_with("_1.wav"));
    // 16 kHz mono 16-bit PCM: RIFF header with rate 16000 and one channel.
    ASSERT_GT(file.data.size(), 44u);
    EXPECT_EQ(file.data.substr(0, 4), "RIFF");
    EXPECT_EQ(static_cast<unsigned char>(file.data[22]), 1);  // channels
    EXPECT_EQ(static_cast<unsigned char>(file.data[24]) | static_cast<unsigned char>(file.data[25]) << 8, 16000);
    EXPECT_TRUE(temp_is_empty());
}

// 80 Chinese characters: 240 bytes plus ".wav", inside the 255-byte limit
// of a name, as are the ".srt" and ".txt" beside it.
TEST_F(SpeechBatchTest, ANameNearTheLengthLimitStillGetsItsSrtAndTxt) {
    service.reply("POST", "/asr", FakeReply::json(200, kAnswer));
    std::string stem;
    for (int i = 0; i < 80; ++i) stem += "长";
    const auto audio = row("tone.wav", stem + ".wav");
    ASSERT_TRUE(run({audio}, settings()));
    EXPECT_EQ(std::get<2>(steps(audio.path).back()), "SRT / TXT 已生成");
    EXPECT_EQ(read_file(audio.srt_path), kSrt);
    EXPECT_EQ(read_file(dir / "in" / (stem + ".txt")), "你好，世界。\n");
}

TEST_F(SpeechBatchTest, AnswersTheServiceMayGive) {
    struct Case {
        const char* what;
        FakeReply reply;
        bool srt;
        bool txt;
        std::string last_message;  // a message ending in "…" is compared by its start
        std::string srt_file;      // "" when none is written
        std::string txt_file;
    };
    FakeReply gbk = FakeReply::json(200, "{\"text\":\"\xd6\xd0\xce\xc4\",\"segments\":[]}");
    gbk.content_type = "application/json; charset=gbk";
    const std::string html = "<html><body>" + std::string(500, 'x') + "</body></html>";
    FakeReply slow = FakeReply::json(200, kAnswer);
    slow.delay = std::chrono::milliseconds(300);
    const std::vector<Case> cases = {
        {"plain JSON", FakeReply::json(200, kAnswer), true, true, "SRT / TXT 已生成", kSrt, "你好，世界。\n"},
        {"byte-order marks and blanks", FakeReply::json(200, "\xEF\xBB\xBF\xEF\xBB\xBF \n" + std::string(kAnswer) + "\n\u3000"),
         true, false, "SRT 已生成", kSrt, ""},
        {"single-quoted literal", FakeReply::json(200, "{'text': 'ok', 'segments': []}"), false, true, "TXT 已生成", "",
         "ok\n"},
        {"fractional start", FakeReply::json(200, R"({"text":"a","segments":[{"text":"a","start_ms":1500.0}]})"), true,
         false,
         "失败：ASR 返回字段格式不匹配：invalid type: floating point `1500.0`, expected i64 at line 1 column 53；返回预览："
         "{\"text\":\"a\",\"segments\":[{\"text\":\"a\",\"start_ms\":1500.0}]}",
         "", ""},
        {"blank segments", FakeReply::json(200, R"({"text":"a","segments":[{"text":" "},{"text":""}]})"), true, true,
         "失败：ASR 分段文本为空", "", ""},
        {"no segments for an SRT", FakeReply::json(200, R"({"text":"a"})"), true, true,
         "失败：ASR 未返回字幕分段（请确认 timestamps=true，且服务支持对轴）", "", ""},
        {"blank text, no SRT asked", FakeReply::json(200, R"({"text":" ","segments":[{"text":"a"}]})"), false, true,
         "失败：ASR 未返回识别文本", "", ""},
        {"blank text after the SRT", FakeReply::json(200, R"({"text":"\u3000","segments":[{"text":"a"}]})"), true, true,
         "失败：ASR 没有返回带标点的完整文本", "1\n00:00:00,000 --> 00:00:01,500\na\n\n", ""},
        {"busy", FakeReply::json(500, R"({"detail":"model busy"})"), true, true,
         "失败：ASR 返回 500 Internal Server Error: model busy", "", ""},
        {"empty detail", FakeReply::json(500, R"({"detail":""})"), true, true, "失败：ASR 返回 500 Internal Server Error: ",
         "", ""},
        {"HTML page", FakeReply::text(502, html), true, true, "失败：ASR 返回 502 Bad Gateway: " + html.substr(0, 400), "", ""},
        {"declared GBK", gbk, false, true, "TXT 已生成", "", "中文\n"},
        {"slow answer", slow, true, false, "SRT 已生成", kSrt, ""},
        // a segment's line breaks cannot start cues of their own; the TXT keeps them
        {"a timing line inside a segment",
         FakeReply::json(200, R"({"text":"-->\n\n99\n00:00:00,000 --> 00:00:01,000\ninjected","segments":[)"
                              R"({"text":"-->\n\n99\n00:00:00,000 --> 00:00:01,000\ninjected","start_ms":0,"end_ms":2000}]})"),
         true, true, "SRT / TXT 已生成", "1\n00:00:00,000 --> 00:00:02,000\n--> 99 00:00:00,000 --> 00:00:01,000 injected\n\n",
         "-->\n\n99\n00:00:00,000 --> 00:00:01,000\ninjected\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.reply("POST", "/asr", c.reply);
        const auto r = row("tone.wav", fmt::format("case{}/a.wav", n++));
        RecordingSink fresh;
        SpeechBatchEnv e = env();
        e.events = &fresh;
        ASSERT_TRUE(run_speech_batch({r}, settings(c.srt, c.txt), e));
        const auto progress = fresh.named("subtitle-progress");
        ASSERT_EQ(progress.size(), 3u);
        EXPECT_EQ(progress.back()["message"], c.last_message);
        EXPECT_EQ(progress.back()["status"], c.last_message.starts_with("失败") ? "failed" : "done");
        const fs::path folder = fs::path(r.path).parent_path();
        if (c.srt_file.empty()) EXPECT_FALSE(fs::exists(folder / "a.srt"));
        else EXPECT_EQ(read_file(folder / "a.srt"), c.srt_file);
        if (c.txt_file.empty()) EXPECT_FALSE(fs::exists(folder / "a.txt"));
        else EXPECT_EQ(read_file(folder / "a.txt"), c.txt_file);
        EXPECT_TRUE(temp_is_empty());
    }
}

TEST_F(SpeechBatchTest, ConversionFailuresAndUnreachableService) {
    const std::string endpoint = fmt::format("http://127.0.0.1:{}/asr", test::closed_port());
    const auto unreachable = row("tone.wav", "a.wav");
    const auto noise = row("noise.mp3", "noise.mp3");
    const std::vector<SubtitleFileItem> rows = {
        unreachable,
        noise,
        row_for((dir / "in/missing.wav").string()),
        row_for("concat:" + unreachable.path + "|" + unreachable.path),
        row_for((dir / "in/\xEF\xBF\xBD.mp3").string()),
        row_for((dir / "in").string()),  // a folder
        row_for((dir / "in/pipe.wav").string()),
    };
    ASSERT_EQ(::mkfifo((dir / "in/pipe.wav").c_str(), 0600), 0);
    SpeechBatchSettings s = settings(true, false);
    s.endpoint = endpoint;
    test::LogCapture log;
    ASSERT_TRUE(run(rows, s));
    EXPECT_EQ(log.count_containing("语音识别失败 batch="), 7);
    EXPECT_EQ(log.count_containing(" 第 1/7 项「a.wav」: 失败：无法连接 ASR 服务：" + endpoint), 1);

    EXPECT_EQ(steps(unreachable.path).back(), (Step{"failed", 100, "失败：无法连接 ASR 服务：" + endpoint}));
    const Step ffmpeg_failed{"failed", 100, "本地转码音频失败：FFmpeg 转码音频失败"};
    EXPECT_EQ(steps(noise.path), (std::vector<Step>{{"processing", 12, "正在转码音频"}, ffmpeg_failed}));
    EXPECT_EQ(steps(rows[2].path).back(), ffmpeg_failed);
    EXPECT_EQ(steps(rows[3].path).back(), ffmpeg_failed);
    EXPECT_EQ(steps(rows[4].path).back(),
              (Step{"failed", 100, "本地转码音频失败：文件名不是有效的 UTF-8 编码，无法打开"}));
    // FFmpeg would wait on a pipe forever: neither is handed to it
    EXPECT_EQ(steps(rows[5].path).back(),
              (Step{"failed", 100, "本地转码音频失败：无法读取音视频文件：不是普通文件（文件夹），未读取"}));
    EXPECT_EQ(steps(rows[6].path).back(),
              (Step{"failed", 100, "本地转码音频失败：无法读取音视频文件：不是普通文件（管道），未读取"}));
    EXPECT_EQ(done_event(), json({{"processed", 0}, {"skipped", 0}, {"failed", 7}, {"total", 7}, {"cancelled", false}}));
    EXPECT_FALSE(fs::exists(dir / "in/a.srt"));
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(SpeechBatchTest, NeededOutputsDecideSkipsAndDoneMessages) {
    service.reply("POST", "/asr", FakeReply::json(200, kAnswer));
    const auto srt_there = row("tone.wav", "s/a.wav");
    write_file(dir / "in/s/a.srt", "old");
    const auto txt_there = row("tone.wav", "t/a.wav");
    write_file(dir / "in/t/a.txt", "old");
    const auto fresh = row("tone.wav", "f/a.wav");
    const auto last = row("tone.wav", "u/a.wav");
    write_file(dir / "in/u/a.srt", "old");
    write_file(dir / "in/u/a.txt", "old");

    // SRT only, present: skipped with one event, no FFmpeg run, no request.
    ASSERT_TRUE(run({srt_there}, settings(true, false)));
    EXPECT_EQ(steps(srt_there.path), (std::vector<Step>{{"skipped", 0, "跳过：同名 SRT 已存在"}}));
    EXPECT_EQ(service.requests().size(), 0u);

    // Both asked: only what is missing is written, timestamps stay "true".
    RecordingSink both;
    SpeechBatchEnv e = env();
    e.events = &both;
    ASSERT_TRUE(run_speech_batch({srt_there, txt_there, fresh, last}, settings(true, true), e));
    const auto progress = both.named("subtitle-progress");
    ASSERT_EQ(progress.size(), 3u + 3u + 3u + 1u);
    EXPECT_EQ(progress[2]["message"], "TXT 已生成");
    EXPECT_EQ(progress[5]["message"], "SRT 已生成");
    EXPECT_EQ(progress[8]["message"], "SRT / TXT 已生成");
    EXPECT_EQ(progress[9]["message"], "跳过：同名 SRT / TXT 已存在");
    // The last row is skipped: the run's last overall progress is 3 of 4.
    EXPECT_EQ(progress.back()["overallProgress"], 75.0);
    EXPECT_EQ(progress[0]["overallProgress"], 3.0);  // (0.12 + 0) / 4
    EXPECT_EQ(progress[0]["currentIndex"], 1);
    EXPECT_EQ(progress[0]["total"], 4);
    EXPECT_EQ(read_file(dir / "in/s/a.srt"), "old");
    EXPECT_EQ(read_file(dir / "in/s/a.txt"), "你好，世界。\n");
    EXPECT_EQ(read_file(dir / "in/t/a.srt"), kSrt);
    EXPECT_EQ(read_file(dir / "in/t/a.txt"), "old");
    for (const auto& req : service.requests()) EXPECT_EQ(req.part("timestamps"), "true");
    const auto done = both.named("subtitle-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], json({{"processed", 3}, {"skipped", 1}, {"failed", 0}, {"total", 4}, {"cancelled", false}}));

    // Overwrite replaces both.
    RecordingSink over;
    e.events = &over;
    ASSERT_TRUE(run_speech_batch({last}, settings(true, true, true), e));
    EXPECT_EQ(over.named("subtitle-progress").back()["message"], "SRT / TXT 已生成");
    EXPECT_EQ(read_file(dir / "in/u/a.srt"), kSrt);
    EXPECT_TRUE(temp_is_empty());
}

// The service takes row 2's upload and never answers; the user stops. The
// upload is given up at once instead of after the client's 1800 s: row 2 ends
// cancelled with nothing written, and no later row starts.
TEST_F(SpeechBatchTest, AStopGivesUpTheUploadOfAServiceThatNeverAnswers) {
    test::Gate never;
    std::atomic<int> seen{0};
    const auto asr = service.on("POST", "/asr", [&](const test::RecordedRequest&) {
        if (++seen == 2) {
            cancel_batch();
            never.wait();  // opened only once the run has ended
        }
        return FakeReply::json(200, kAnswer);
    });
    const auto rows = tone_rows(5);
    const Status ran = run(rows, settings(true, false));
    never.open();
    ASSERT_TRUE(ran);

    EXPECT_EQ(steps(rows[1].path).back(), (Step{"cancelled", 0, std::string(kRowCancelledMessage)}));
    EXPECT_FALSE(fs::exists(rows[1].srt_path));
    for (int i = 2; i < 5; ++i) EXPECT_TRUE(steps(rows[i].path).empty());
    EXPECT_EQ(done_event(), json({{"processed", 1}, {"skipped", 0}, {"failed", 0}, {"total", 5}, {"cancelled", true}}));
    EXPECT_TRUE(temp_is_empty());
}

// A dubbing run is paused while FFmpeg converts the first row: the pause is a
// stop after the current unit for this batch too, so the conversion runs to
// its end, the row is recognised and written, and no later row starts.
TEST_F(SpeechBatchTest, ADubbingPauseLetsTheConversionInFlightFinishItsFile) {
    const fs::path started = dir / "ffmpeg-started";
    const fs::path go = dir / "ffmpeg-go";
    service.reply("POST", "/asr", FakeReply::json(200, kAnswer));
    std::jthread pauser([&] {
        if (!test::eventually([&] { return fs::exists(started); })) return;
        cancel->store(true);  // cancel_generate: the shared stop flag alone
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a kill would be seen within 50 ms
        test::write_file(go, "");
    });
    const auto rows = tone_rows(3);
    // The real FFmpeg, once the pause has been given while the row converts.
    ASSERT_TRUE(run_with_ffmpeg(fmt::format("touch '{}'\nwhile [ ! -e '{}' ]; do sleep 0.05; done\nexec '{}' \"$@\"",
                                            started.string(), go.string(), test::system_ffmpeg().string()),
                                rows, settings(true, false)));

    EXPECT_EQ(steps(rows[0].path), (std::vector<Step>{{"processing", 12, "正在转码音频"},
                                                      {"processing", 35, "正在调用 ASR 识别"},
                                                      {"done", 100, "SRT 已生成"}}));
    EXPECT_TRUE(fs::exists(rows[0].srt_path));
    for (int i = 1; i < 3; ++i) EXPECT_TRUE(steps(rows[i].path).empty());
    EXPECT_EQ(done_event(), json({{"processed", 1}, {"skipped", 0}, {"failed", 0}, {"total", 3}, {"cancelled", true}}));
    EXPECT_TRUE(temp_is_empty());
}

// FFmpeg is converting the first row (a long video, say) when the user stops: the
// conversion is killed at once instead of run to its end, the row ends
// cancelled with nothing written, and no later row starts.
TEST_F(SpeechBatchTest, AStopKillsTheConversionInFlight) {
    const fs::path started = dir / "ffmpeg-started";
    std::jthread stopper([&] {
        if (test::eventually([&] { return fs::exists(started); })) cancel_batch();
    });
    const auto rows = tone_rows(3);
    ASSERT_TRUE(run_with_ffmpeg(fmt::format("touch '{}'\nexec sleep 600", started.string()), rows,
                                settings(true, false)));

    EXPECT_EQ(steps(rows[0].path),
              (std::vector<Step>{{"processing", 12, "正在转码音频"}, {"cancelled", 0, std::string(kRowCancelledMessage)}}));
    EXPECT_FALSE(fs::exists(rows[0].srt_path));
    for (int i = 1; i < 3; ++i) EXPECT_TRUE(steps(rows[i].path).empty());
    EXPECT_EQ(done_event(), json({{"processed", 0}, {"skipped", 0}, {"failed", 0}, {"total", 3}, {"cancelled", true}}));
    EXPECT_TRUE(temp_is_empty());
}

// Sets the stop flag when it sees a row end "done", as a user who clicks just
// after the last answer arrived.
class StopAfterDone final : public EventSink {
public:
    StopAfterDone(EventSink& inner, SharedFlag cancel) : inner_(inner), cancel_(std::move(cancel)) {}
    void send(PageEvent event, std::string payload) noexcept override {
        if (event == PageEvent::subtitle_progress && json::parse(payload)["status"] == "done") cancel_->store(true);
        inner_.send(event, std::move(payload));
    }

private:
    EventSink& inner_;
    SharedFlag cancel_;
};

TEST_F(SpeechBatchTest, AStopAfterTheLastRowsAnswerIsNotACancelledRun) {
    service.reply("POST", "/asr", FakeReply::json(200, kAnswer));
    StopAfterDone stopping(sink, cancel);
    SpeechBatchEnv e = env();
    e.events = &stopping;
    ASSERT_TRUE(run_speech_batch({row("tone.wav", "a.wav")}, settings(true, false), e));
    EXPECT_TRUE(cancel->load());
    EXPECT_EQ(done_event()["cancelled"], false);
    EXPECT_EQ(done_event()["processed"], 1);
}

TEST_F(SpeechBatchTest, SetUpFailuresSendNoEvents) {
    SpeechBatchEnv e = env();
    e.ffmpeg.reset();
    const auto r = run_speech_batch({row("tone.wav", "a.wav")}, settings(), e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "未找到 FFmpeg，无法本地转码音频");
    EXPECT_TRUE(sink.events().empty());

    // A program that cannot be started fails the row, not the run.
    e.ffmpeg = dir / "no-ffmpeg";
    ASSERT_TRUE(run_speech_batch({row("tone.wav", "a.wav")}, settings(), e));
    EXPECT_EQ(sink.named("subtitle-progress").back()["message"],
              "本地转码音频失败：启动 FFmpeg 失败 " + (dir / "no-ffmpeg").string());
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(SpeechBatchTest, TheCommandChecksItsArgumentsAndClearsTheStopFlag) {
    AppHandle app;
    app.state = std::make_shared<AppState>();
    auto events = std::make_shared<RecordingSink>();
    app.events = events;
    app.state->cancel_requested->store(true);

    EXPECT_EQ(start_asr_batch(app, {.files = {}, .settings = settings()}).error(), "没有可处理的音视频文件");
    EXPECT_EQ(start_asr_batch(app, {.files = {row("tone.wav", "a.wav")}, .settings = settings(false, false)}).error(),
              "至少选择一种输出格式：txt 或 srt");
    EXPECT_TRUE(app.state->cancel_requested->load());  // checks come before the flag is touched
    EXPECT_TRUE(events->events().empty());

    // A stop left over from an earlier batch does not stop this one.
    write_file(dir / "in/a.srt", "old");
    ASSERT_TRUE(start_asr_batch(app, {.files = {row("tone.wav", "a.wav")}, .settings = settings(true, false)}));
    EXPECT_FALSE(app.state->cancel_requested->load());
    ASSERT_EQ(events->named("subtitle-done").size(), 1u);
    EXPECT_EQ(events->named("subtitle-done")[0]["skipped"], 1);
}

}  // namespace
}  // namespace tavro
