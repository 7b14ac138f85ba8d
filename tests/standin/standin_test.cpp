// The stand-in speech service as a real process over real HTTP: every route,
// its refusals, audible WAV output and queued tasks across a restart.

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "core/http_client.hpp"
#include "core/process.hpp"
#include "core/record_readers.hpp"
#include "core/speech_service.hpp"
#include "support/fake_service.hpp"
#include "support/standin_process.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::StandinProcess;

// One client is shared by every test in the file, with a 30 s timeout.
const HttpClient kClient{HttpProfile{30s, false}};

// On a failed send, the test is marked failed and a default HttpResponse comes back, so callers
// can keep checking.
HttpResponse get(const std::string& url) {
    auto response = kClient.send({HttpMethod::get, url, {}});
    EXPECT_TRUE(response) << url;
    return response ? *response : HttpResponse{};
}

// Same as get but posts a multipart form, which is moved into the request.
HttpResponse post(const std::string& url, std::vector<HttpPart> form) {
    auto response = kClient.send({HttpMethod::post, url, std::move(form)});
    EXPECT_TRUE(response) << url;
    return response ? *response : HttpResponse{};
}

// Duration and channel count as ffprobe reads the file.
std::pair<double, int> probe(const std::filesystem::path& wav) {
    // ffprobe prints "duration=<s>" and "channels=<n>" lines; if it cannot run or fails, the
    // result is {-1, 0}.
    auto result = run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration:stream=channels", "-of",
                               "default=noprint_wrappers=1", wav.string()},
                              ProcessOptions{30s});
    if (!result || !result->succeeded()) return {-1, 0};
    double duration = -1;
    int channels = 0;
    std::istringstream lines(result->out);
    for (std::string line; std::getline(lines, line);) {
        // substr(9) drops the 9-character "duration=" or "channels=" prefix; a missing line leaves
        // the default.
        if (line.starts_with("duration=")) duration = std::stod(line.substr(9));
        if (line.starts_with("channels=")) channels = std::stoi(line.substr(9));
    }
    return {duration, channels};
}

// Voice ids in the order the /voices JSON lists them.
std::vector<std::string> voice_ids(const StandinProcess& standin) {
    std::vector<std::string> ids;
    const auto answer = nlohmann::json::parse(get(standin.url("/voices")).body);
    for (const auto& v : answer.at("voices")) ids.push_back(v.at("voice_id").get<std::string>());
    return ids;
}

TEST(Standin, SynthesisGivesMandarinSpeechWhoseLengthFollowsTheSpeed) {
    StandinProcess standin;
    test::TempDir dir;
    const std::string text = "你好，世界。今天天气很好。";
    // The same text is written once at speed 0.7 and once at 1.5.
    for (auto [speed, name] : {std::pair{0.7, "slow.wav"}, std::pair{1.5, "fast.wav"}}) {
        auto written = synthesize_to_file(kClient, standin.url("/tts"), text, "lumo-kelvanore", speed, dir / name, "/usr/bin/ffmpeg");
        ASSERT_TRUE(written) << written.error().chain();
    }
    const auto [slow, slow_channels] = probe(dir / "slow.wav");
    const auto [fast, fast_channels] = probe(dir / "fast.wav");
    EXPECT_EQ(slow_channels, 1);
    EXPECT_EQ(fast_channels, 1);
    EXPECT_GT(fast, 0.5);
    EXPECT_LT(slow, 15.0);
    // A pure speed ratio would make slow about 2.1 times fast; requiring only 1.3 leaves room for
    // parts of the audio that do not scale with speed.
    EXPECT_GT(slow, fast * 1.3) << slow << " vs " << fast;

    // /tts/design answers with the WAV itself, so its body starts with the RIFF tag.
    auto design = post(standin.url("/tts/design"), {HttpPart::text("text", "欢迎使用。"),
                                                    HttpPart::text("instruct", "低沉的中年男声"),
                                                    HttpPart::text("language", "Chinese"), HttpPart::text("speed", "1")});
    EXPECT_EQ(design.status, 200);
    EXPECT_TRUE(design.body.starts_with("RIFF"));
    EXPECT_GT(design.body.size(), 1000u);
}

TEST(Standin, VoicesCanBeTrainedListedAndDeletedByEncodedId) {
    StandinProcess standin;
    const auto builtin = voice_ids(standin);
    // A fresh data folder lists exactly three built-in voices, in this order.
    EXPECT_EQ(builtin, (std::vector<std::string>{"lumo-kelvanore", "lumo-miravelstone", "standin-plain"}));

    const auto train = [&](const std::string& id) {
        return post(standin.url("/voices"),
                    {HttpPart::text("voice_id", id), HttpPart::text("x_vector_only_mode", "false"),
                     HttpPart::file("ref_audio", "ref.wav", test::tiny_wav(1600), "application/octet-stream"),
                     HttpPart::text("ref_text", "参考文本")});
    };
    // The space and slash in this id must survive the trip into the JSON and be percent-encoded
    // for the delete path.
    const auto trained = train("my voice/1");
    EXPECT_EQ(trained.status, 200);
    EXPECT_EQ(nlohmann::json::parse(trained.body).at("voice_id"), "my voice/1");
    // Training an id that already exists is refused with 409.
    EXPECT_EQ(train("my voice/1").status, 409);

    const auto list = nlohmann::json::parse(get(standin.url("/voices")).body).at("voices");
    // A trained voice is appended after the three built-ins, carrying its reference text.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[3].at("voice_id"), "my voice/1");
    EXPECT_EQ(list[3].at("ref_text"), "参考文本");
    test::TempDir dir;
    // The new id must work for synthesis straight away.
    ASSERT_TRUE(synthesize_to_file(kClient, standin.url("/tts"), "新音色。", "my voice/1", 1.0, dir / "a.wav", {}));

    const auto remove = [&](const std::string& encoded) {
        return kClient.send({HttpMethod::del, standin.url("/voices/" + encoded), {}})->status;
    };
    // "%20" and "%2F" decode to the space and slash of "my voice/1"; a second delete finds nothing
    // and gives 404.
    EXPECT_EQ(remove("my%20voice%2F1"), 200);
    EXPECT_EQ(remove("my%20voice%2F1"), 404);
    // After the delete only the built-ins remain.
    EXPECT_EQ(voice_ids(standin), builtin);
}

TEST(Standin, StartsOverAVoiceFileWithMalformedEntries) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "data");
    // The first entry has a string pitch and the second has only a variant.
    test::write_file(dir / "data" / "voices.json",
                     R"({"voices":[{"voice_id":"odd","pitch":"high"},{"voice_id":"kept","variant":"f2"}]})");
    StandinProcess standin({dir / "data", {}});
    // The malformed entry is dropped, the other kept, and with a voices file already present the
    // built-ins do not appear in the list.
    EXPECT_EQ(voice_ids(standin), std::vector<std::string>{"kept"});
}

TEST(Standin, BadInputIsRefusedWithAJsonDetail) {
    // The limit is 10 characters, so the 11-character text below is refused as too long.
    StandinProcess standin({{}, {"--max-text-chars", "10"}});
    struct Case {
        std::string path;
        std::vector<HttpPart> form;
        std::string expected;
    };
    const auto part = HttpPart::text;
    // The cases cover a missing field, an unknown voice, an over-long text, a non-numeric speed,
    // blank text of ASCII and ideographic spaces, and an undecodable image.
    const std::vector<Case> cases = {
        {"/tts", {part("voice_id", "lumo-kelvanore")}, "返回 422 Unprocessable Entity: 缺少字段：text"},
        {"/tts", {part("text", "你好"), part("voice_id", "nobody")}, "返回 404 Not Found: 未知音色：nobody"},
        {"/tts", {part("text", "一二三四五六七八九十一"), part("voice_id", "lumo-kelvanore")},
         "返回 422 Unprocessable Entity: 文本过长：11 字，最多 10 字"},
        {"/tts", {part("text", "你好"), part("voice_id", "lumo-kelvanore"), part("speed", "fast")},
         "返回 422 Unprocessable Entity: speed 不是数字：fast"},
        {"/tts", {part("text", " \u3000"), part("voice_id", "lumo-kelvanore")},
         "返回 422 Unprocessable Entity: text 不能为空"},
        {"/voices", {part("voice_id", "x")}, "返回 422 Unprocessable Entity: 缺少字段：ref_audio"},
        {"/tts/design", {part("text", "你好")}, "返回 422 Unprocessable Entity: 缺少字段：instruct"},
        {"/asr", {part("language", "Chinese")}, "返回 422 Unprocessable Entity: 缺少字段：file"},
        {"/asr", {HttpPart::file("file", "a.wav", test::tiny_wav(1600)), part("max_segment_chars", "many")},
         "返回 422 Unprocessable Entity: max_segment_chars 不是整数：many"},
        {"/ocr", {HttpPart::file("file", "a.png", "png", "image/png")},
         "返回 422 Unprocessable Entity: 无法解码图片（支持 PNG、JPEG、WebP、BMP）"},
        {"/ocr", {part("max_new_tokens", "10")}, "返回 422 Unprocessable Entity: 缺少字段：file"},
    };
    for (const auto& c : cases) {
        const auto response = post(standin.url(c.path), c.form);
        // service_error_detail must render status and JSON detail into one line, e.g. 422 with the
        // missing-field text.
        EXPECT_EQ(service_error_detail(response.status, response.body), c.expected) << c.path;
    }
    // An unknown route and an unknown task id both give 404.
    EXPECT_EQ(get(standin.url("/nowhere")).status, 404);
    EXPECT_EQ(get(standin.url("/tasks/0123")).status, 404);
}

// Empty when the body cannot be read as task info, as after a 404.
std::optional<AsyncTaskInfo> task_info(const StandinProcess& standin, const std::string& id) {
    auto info = read_async_task_info(get(standin.url("/tasks/" + id)).body);
    if (!info) return std::nullopt;
    return *info;
}

// Polls until the task leaves queued/running or the limit passes.
AsyncTaskInfo wait_for_task(const StandinProcess& standin, const std::string& id) {
    // Gives up after 30 s and returns the last state seen, so a failed check shows where the task
    // stopped; an unreadable answer gives a default AsyncTaskInfo.
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        auto info = task_info(standin, id);
        if (!info) return AsyncTaskInfo{};
        if (*info->status_code == "completed" || *info->status_code == "failed") return *info;
        if (std::chrono::steady_clock::now() > until) return *info;
        std::this_thread::sleep_for(20ms);
    }
}

// With async set to true, /tts answers with task info in the queued state instead of audio; the
// task id comes back, or empty if the answer cannot be read.
std::string submit(const StandinProcess& standin, const std::string& text) {
    auto form = synthesis_form(text, "lumo-miravelstone", 1.0);
    form.push_back(HttpPart::text("async", "true"));
    const auto response = post(standin.url("/tts"), form);
    EXPECT_EQ(response.status, 200) << response.body;
    auto info = read_async_task_info(response.body);
    EXPECT_TRUE(info) << response.body;
    if (!info) return {};
    EXPECT_EQ(info->status_code, "queued");
    return info->task_id;
}

TEST(Standin, QueuedTasksCompleteFailAndSurviveARestart) {
    test::TempDir dir;
    const auto data = dir / "data";
    std::string done_id, pending_id;
    {
        // Each task waits 2000 ms, two workers run at once, and any text containing "#fail" fails.
        StandinProcess first({data, {"--task-delay-ms", "2000", "--workers", "2", "--fail-marker", "#fail"}});
        done_id = submit(first, "第一句。");
        const auto failed_id = submit(first, "这句会失败 #fail。");
        const auto done = wait_for_task(first, done_id);
        EXPECT_EQ(done.status_code, "completed");
        EXPECT_EQ(done.progress, 100.0);
        const auto failed = wait_for_task(first, failed_id);
        EXPECT_EQ(failed.status_code, "failed");
        EXPECT_EQ(failed.error, "模拟失败：文本包含 #fail");
        // A failed task has no audio, so fetching it gives 409.
        EXPECT_EQ(get(first.url("/tasks/" + failed_id + "/audio")).status, 409);

        // Cut off by the restart below while it runs (the task delay keeps
        // it running long enough for the check to see it on a busy machine).
        pending_id = submit(first, "第二句。");
        const auto pending_status = [&] {
            const auto info = task_info(first, pending_id);
            return info && info->status_code ? *info->status_code : std::string("unknown");
        };
        // eventually retries until the third task is seen running, so the process stops mid-task
        // when this scope ends.
        EXPECT_TRUE(test::eventually([&] { return pending_status() == "running"; })) << pending_status();
        const auto sync = post(first.url("/tts"), synthesis_form("同步失败 #fail", "lumo-kelvanore", 1.0));
        // A synchronous request with the marker fails at once with 500 rather than queuing.
        EXPECT_EQ(sync.status, 500);
    }
    // A second process on the same data folder must finish the interrupted task, so tasks persist
    // there across a restart.
    StandinProcess second({data, {}});
    EXPECT_EQ(wait_for_task(second, pending_id).status_code, "completed");
    // The task finished before the restart stays completed.
    EXPECT_EQ(task_info(second, done_id)->status_code, "completed");
    for (const auto& id : {done_id, pending_id}) {
        const auto audio = get(second.url("/tasks/" + id + "/audio"));
        EXPECT_EQ(audio.status, 200);
        EXPECT_TRUE(audio.body.starts_with("RIFF"));
        EXPECT_GT(audio.body.size(), 1000u);
    }
}

TEST(Standin, CountsSynthesisPerVoiceAndRequestsInFlight) {
    // Each synthesis takes at least 300 ms, so four callers started together overlap.
    StandinProcess standin({{}, {"--tts-delay-ms", "300"}});
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] { post(standin.url("/tts"), synthesis_form("好。", "standin-plain", 1.0)); });
    for (auto& t : callers) t.join();
    const auto stats = nlohmann::json::parse(get(standin.url("/_standin/stats")).body);
    EXPECT_EQ(stats.at("synthesis_by_voice").at("standin-plain"), 4);
    // max_in_flight is the peak of simultaneous requests, so all four must have been in progress
    // at once.
    EXPECT_EQ(stats.at("max_in_flight"), 4);
}

}  // namespace
}  // namespace tavro
