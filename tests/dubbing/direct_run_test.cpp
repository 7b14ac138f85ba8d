// Direct synthesis over real HTTP to the fake service, with a real task
// database and Debian's FFmpeg for the merge.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dubbing/direct_run.hpp"
#include "dubbing/generate_start.hpp"
#include "dubbing/run_rows.hpp"
#include "dubbing/task_audio.hpp"
#include "dubbing_run_kit.hpp"

#include <thread>

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

// Builds one SeedTask per text, with every other field left at its default.
std::vector<SeedTask> pending(std::initializer_list<const char*> texts) {
    std::vector<SeedTask> out;
    for (const char* t : texts) {
        SeedTask seed;
        seed.text = t;
        out.push_back(seed);
    }
    return out;
}

TEST(DirectRun, SynthesisesEveryTaskInOrderAndMergesTheAudio) {
    RunKit kit;
    const auto id = kit.seed_batch(pending({"第一句。", "第二句。", "第三句。"}));
    ASSERT_TRUE(run_batch_direct(kit.params(id, false), kit.seams));

    EXPECT_EQ(kit.tasks.synced_texts(), (std::vector<std::string>{"第一句。", "第二句。", "第三句。"}));
    const auto rows = kit.task_rows(id);
    for (const auto& row : rows) {
        EXPECT_EQ(row.status, "done");
        EXPECT_EQ(row.message, "已完成");
        EXPECT_EQ(row.audio_path, task_wav_path(kit.output_dir(), id, row.seq).string());
        EXPECT_FALSE(row.async_task_id);
    }
    EXPECT_TRUE(fs::exists(kit.output_dir() / id / "0001.wav"));
    const auto batch = kit.batch_row(id);
    EXPECT_EQ(batch.status, "done");
    const std::string merged = (kit.output_dir() / id / "merged.wav").string();
    EXPECT_EQ(batch.merged_path, merged);
    // text_of_wav reads back the sentences that the fake service put into the audio, so equality
    // here proves the merge order.
    EXPECT_EQ(text_of_wav(read_file(merged)), "第一句。第二句。第三句。");
    EXPECT_FALSE(fs::exists(kit.output_dir() / id / "concat.txt"));

    const auto progress = kit.sink->named("tts-progress");
    // Six events are two per task: one processing event at 10 percent and one done event at 100
    // percent.
    ASSERT_EQ(progress.size(), 6u);
    EXPECT_EQ(progress[0]["status"], "processing");
    EXPECT_EQ(progress[0]["taskProgress"], 10.0);
    EXPECT_EQ(progress[0]["message"], "执行中");
    EXPECT_TRUE(progress[0]["audioPath"].is_null());
    EXPECT_EQ(progress[1]["status"], "done");
    EXPECT_EQ(progress[1]["currentIndex"], 1);
    EXPECT_EQ(progress[1]["total"], 3);
    EXPECT_EQ(progress[1]["audioPath"], rows[0].audio_path.value());
    EXPECT_EQ(progress[1]["taskProgress"], 100.0);
    // The last progress event comes before the merge, so its mergedPath is still null.
    EXPECT_TRUE(progress[5]["mergedPath"].is_null());
    const auto done = kit.sink->named("tts-done");
    ASSERT_EQ(done.size(), 1u);
    // The doubled braces are fmt escapes. The path goes through nlohmann::json::dump so that it is
    // quoted and escaped as a JSON string.
    EXPECT_EQ(done[0], nlohmann::json::parse(fmt::format(
                           R"({{"processed":3,"failed":0,"total":3,"cancelled":false,"mergedPath":{}}})",
                           nlohmann::json(merged).dump())));
}

// The service answers the 5th sentence with 200 and an HTML page. FFmpeg's
// concat would stop there and still exit 0, leaving merged.wav without
// sentences 5 to 10 while the run reported all ten done.
TEST(DirectRun, AnAnswerThatIsNoAudioFailsItsTaskAndIsSynthesisedAgainNextRun) {
    RunKit kit;
    std::vector<std::string> texts;
    for (int i = 1; i <= 10; ++i) texts.push_back(fmt::format("第{}句。", i));
    std::vector<SeedTask> seeds;
    for (const auto& text : texts) {
        SeedTask seed;
        seed.text = text;
        seeds.push_back(seed);
    }
    const auto id = kit.seed_batch(seeds);
    // A reply of std::nullopt keeps the service's normal WAV answer. The returned handle keeps
    // this override active until answers.end().
    auto answers = kit.tasks.set_sync_reply([](const std::string& text, int) -> std::optional<FakeReply> {
        if (text != "第5句。") return std::nullopt;
        // Status 200 with an HTML body: the refusal has to come from checking the body, not the
        // status code.
        FakeReply page = FakeReply::text(200, "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>");
        page.content_type = "text/html";
        return page;
    });
    ASSERT_TRUE(run_batch_direct(kit.params(id, false), kit.seams));

    const fs::path folder = kit.output_dir() / id;
    // A single failed task is enough to leave the batch without a merged file.
    EXPECT_FALSE(fs::exists(folder / "merged.wav"));
    EXPECT_FALSE(fs::exists(folder / "0005.wav"));
    EXPECT_EQ(kit.batch_row(id).status, "failed");
    const auto rows = kit.task_rows(id);
    EXPECT_EQ(rows[4].status, "failed");
    // Refused as it arrived: nothing of it reached the batch folder.
    EXPECT_TRUE(rows[4].message.starts_with("TTS 返回的音频无效：无法解码为音频：")) << rows[4].message;
    // Nine entries are exactly the nine good WAVs, with no merged.wav, no concat list and no file
    // for the fifth sentence.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 9);
    std::size_t told = 0;
    // Each progress event whose message equals the failure is counted. The failure is announced
    // once, not once per stage.
    for (const auto& e : kit.sink->named("tts-progress")) told += e["message"] == rows[4].message;
    EXPECT_EQ(told, 1u);
    EXPECT_EQ(kit.sink->named("tts-done").at(0),
              nlohmann::json::parse(R"({"processed":9,"failed":1,"total":10,"cancelled":false,"mergedPath":null})"));

    // The next run asks again for that sentence only, and the merge is whole.
    answers.end();
    ASSERT_TRUE(run_batch_direct(kit.params(id, false), kit.seams));
    EXPECT_EQ(kit.tasks.synced_texts().back(), "第5句。");
    // Ten requests in the first run plus one for the fifth sentence make eleven, so the nine good
    // WAVs were not asked for again.
    EXPECT_EQ(kit.tasks.synced_texts().size(), 11u);
    EXPECT_EQ(kit.batch_row(id).status, "done");
    std::string all;
    for (const auto& t : texts) all += t;
    EXPECT_EQ(text_of_wav(read_file(folder / "merged.wav")), all);
}

// An empty batch sends nothing and emits only the done payload. The batch still ends cancelled,
// even though that payload says cancelled false.
TEST(DirectRun, NothingToDoSendsNoRequestAndEndsCancelled) {
    RunKit kit;
    const std::string id = kit.seed_batch({});
    ASSERT_TRUE(run_batch_direct(kit.params(id, false), kit.seams));
    EXPECT_TRUE(kit.service.requests().empty());
    EXPECT_TRUE(kit.sink->named("tts-progress").empty());
    ASSERT_EQ(kit.sink->raw().size(), 1u);
    EXPECT_EQ(kit.sink->raw()[0], R"({"processed":0,"failed":0,"total":0,"cancelled":false,"mergedPath":null})");
    EXPECT_EQ(kit.batch_row(id).status, "cancelled");
}

// A stale or forged id is an error, not a run of nothing that ends well.
TEST(StartGenerate, AnIdWithNoBatchIsAnError) {
    // In both modes an unknown id fails before any request is sent or any event is emitted.
    for (const bool async_mode : {false, true}) {
        SCOPED_TRACE(async_mode);
        RunKit kit;
        const auto answer = start_generate_with(
            kit.app, StartGenerateArgs{"ffffffffffffffffffffffffffffffff", kit.endpoint(), async_mode, std::nullopt},
            kit.seams);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), kNoSuchBatchText);
        EXPECT_TRUE(kit.service.requests().empty());
        EXPECT_TRUE(kit.sink->raw().empty());
    }
}

// A second run over ready tasks sends no request. When a row's recorded path and its own WAV path
// are both empty, the task is redone and the row points back at its WAV path.
TEST(DirectRun, ReadyTasksAreKeptAndADeletedWavIsSynthesisedAgain) {
    RunKit kit;
    const auto id = kit.seed_batch(pending({"甲。", "乙。"}));
    ASSERT_TRUE(run_batch_direct(kit.params(id, false), kit.seams));
    ASSERT_EQ(kit.tasks.synced_texts().size(), 2u);

    // Everything ready: no request at all.
    ASSERT_TRUE(run_batch_direct(kit.params(id, false), kit.seams));
    EXPECT_EQ(kit.tasks.synced_texts().size(), 2u);
    EXPECT_EQ(kit.batch_row(id).status, "done");

    // The second task's row points elsewhere and nothing is there; its own
    // file is gone too: it is redone at its WAV path.
    {
        auto db = kit.state().db->lock();
        // list_batch_tasks answers an expected, and dereferencing it assumes the listing worked.
        const auto rows = *list_batch_tasks(**db, id);
        auto moved = (*db)->prepare("UPDATE tasks SET audio_path = ?1 WHERE id = ?2");
        const std::string gone = (kit.dir / "gone.wav").string();
        ASSERT_TRUE(moved->bind(1, std::string_view(gone)).bind(2, rows[1].id).run());
    }
    // The file at the task's own WAV path is removed too, so neither path has audio.
    fs::remove(task_wav_path(kit.output_dir(), id, 2));
    ASSERT_TRUE(run_batch_direct(kit.params(id, false), kit.seams));
    // Only the second task is asked for again; the first one's audio still exists.
    EXPECT_EQ(kit.tasks.synced_texts(), (std::vector<std::string>{"甲。", "乙。", "乙。"}));
    EXPECT_EQ(kit.task_rows(id)[1].audio_path, task_wav_path(kit.output_dir(), id, 2).string());
    // Four events come from the first run and two from the redo; the run in between emitted none.
    EXPECT_EQ(kit.sink->named("tts-progress").size(), 4u + 2u);
}

TEST(DirectRun, PauseBeforeTheFirstTaskSendsNothing) {
    RunKit kit;
    const auto id = kit.seed_batch(pending({"甲。", "乙。"}));
    // The pause is set before the run starts, so no task is begun. The total still counts both
    // tasks.
    kit.state().cancel_requested->store(true);
    ASSERT_TRUE(run_batch_direct(kit.params(id, false), kit.seams));
    EXPECT_TRUE(kit.service.requests().empty());
    ASSERT_EQ(kit.sink->raw().size(), 1u);
    EXPECT_EQ(kit.sink->raw()[0], R"({"processed":0,"failed":0,"total":2,"cancelled":true,"mergedPath":null})");
    EXPECT_EQ(kit.batch_row(id).status, "cancelled");
}

TEST(DirectRun, PauseDuringARequestFinishesThatTaskOnly) {
    RunKit kit;
    const auto id = kit.seed_batch(pending({"甲。", "乙。", "丙。"}));
    // a pause waits for the request in flight (a force stop gives it up:
    // ForceStopGivesUpARequestTheServiceNeverAnswers)
    const auto hook = kit.tasks.set_hook([&](const FakeTtsRequest&) { kit.state().cancel_requested->store(true); });
    ASSERT_TRUE(run_batch_direct(kit.params(id, false), kit.seams));
    EXPECT_EQ(kit.tasks.synced_texts(), std::vector<std::string>{"甲。"});
    const auto rows = kit.task_rows(id);
    EXPECT_EQ(rows[0].status, "done");
    EXPECT_EQ(rows[1].status, "pending");
    // Two events are the processing and done events of the first task alone.
    EXPECT_EQ(kit.sink->named("tts-progress").size(), 2u);
    EXPECT_EQ(kit.sink->named("tts-done")[0]["processed"], 1);
    EXPECT_EQ(kit.sink->named("tts-done")[0]["cancelled"], true);
    EXPECT_EQ(kit.batch_row(id).status, "cancelled");
}

TEST(DirectRun, ProgressDividesBeforeMultiplying) {
    RunKit kit;
    const auto id = kit.seed_batch(pending({"坏一", "坏二", "好。"}));
    const auto answers = kit.tasks.set_sync_reply([](const std::string& text, int) -> std::optional<FakeReply> {
        if (text.starts_with("坏")) return FakeReply::json(500, R"({"detail":"boom"})");
        return std::nullopt;
    });
    ASSERT_TRUE(run_batch_direct(kit.params(id, false), kit.seams));
    const auto raw = kit.sink->raw();
    // Six progress events, two per task, followed by the single done payload.
    ASSERT_EQ(raw.size(), 6u + 1u);
    EXPECT_NE(raw[4].find(R"("overallProgress":66.66666666666666,)"), std::string::npos) << raw[4];
    EXPECT_NE(raw[5].find(R"("overallProgress":33.33333333333333,)"), std::string::npos) << raw[5];
    EXPECT_NE(raw[1].find(R"("status":"failed","overallProgress":33.33333333333333,)"), std::string::npos) << raw[1];
    // A failed task reports no task progress at all, rather than a number.
    EXPECT_NE(raw[1].find(R"("taskProgress":null)"), std::string::npos);
    EXPECT_EQ(raw[6], R"({"processed":1,"failed":2,"total":3,"cancelled":false,"mergedPath":null})");
    EXPECT_EQ(kit.batch_row(id).status, "failed");
}

TEST(DirectRun, FailedTasksCarryTheRequestsOutermostMessage) {
    struct Case {
        const char* name;
        // setup returns the HandlerScope that keeps a reply override alive, or an empty one when
        // the case needs none.
        std::function<HandlerScope(RunKit&, const std::string& id)> setup;
        std::function<std::string(RunKit&, const std::string& id)> expected;
        bool closed_port = false;
    };
    const std::vector<Case> cases = {
        {"closed port", {}, [](RunKit&, const std::string&) { return std::string(); }, true},
        {"refused with detail",
         [](RunKit& kit, const std::string&) {
             return kit.tasks.set_sync_reply([](const std::string&, int) -> std::optional<FakeReply> {
                 return FakeReply::json(500, R"({"detail":"模型未加载"})");
             });
         },
         [](RunKit&, const std::string&) { return std::string("TTS 返回 500 Internal Server Error: 模型未加载"); }},
        {"43 bytes",
         [](RunKit& kit, const std::string&) {
             return kit.tasks.set_sync_reply([](const std::string&, int) -> std::optional<FakeReply> {
                 return FakeReply::wav(std::string(43, 'x'));
             });
         },
         [](RunKit&, const std::string&) { return std::string("TTS 返回的音频过短，可能不是有效 WAV"); }},
        {"batch folder is a file",
         [](RunKit& kit, const std::string& id) {
             // The batch folder's path is taken by a plain file, so writing the task's WAV fails
             // with the operating system's message.
             write_file(kit.output_dir() / id, "not a folder");
             return HandlerScope();
         },
         [](RunKit&, const std::string&) { return std::string("Not a directory (os error 20)"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunKit kit;
        LogCapture log;
        const auto id = kit.seed_batch(pending({"甲。"}));
        // The scope lives to the end of the iteration, so the override covers the whole run.
        const HandlerScope answers = c.setup ? c.setup(kit, id) : HandlerScope();
        RunParams params = kit.params(id, false);
        std::string expected = c.expected(kit, id);
        if (c.closed_port) {
            params.endpoint = fmt::format("http://127.0.0.1:{}/tts", closed_port());
            expected = "无法连接 TTS 服务：" + params.endpoint;
        }
        ASSERT_TRUE(run_batch_direct(params, kit.seams));
        const auto row = kit.task_rows(id)[0];
        EXPECT_EQ(row.status, "failed");
        EXPECT_EQ(row.message, expected);
        // The same message is stored on the row and sent in the last progress event.
        EXPECT_EQ(kit.sink->named("tts-progress").back()["message"], expected);
        // The log keeps the failure with its cause chain after the message.
        EXPECT_EQ(log.count_containing(fmt::format("配音失败 batch={} 第 1/1 项「甲。」: {}", id, expected)), 1);
    }
}

// Each case answers every request with a WAV that claims something its body does not bear out.
// Every task fails, the batch ends failed with no merged path, and tts-done counts all three
// failures.
TEST(DirectRun, ABatchWhoseEveryAnswerLiesDoesNotEndDone) {
    const std::vector<std::pair<const char*, FakeReply>> answers = {
        {"data size past the body", FakeReply::wav(wav_claiming(0x7FFFFFF0, 3200))},
        {"sample rate 0", FakeReply::wav(wav_claiming(3200, 3200, 0))},
        {"header only", FakeReply::wav(tiny_wav(0))},
    };
    for (const auto& [name, answer] : answers) {
        SCOPED_TRACE(name);
        RunKit kit;
        const auto id = kit.seed_batch(pending({"甲。", "乙。", "丙。"}));
        // The reply is captured by value, so each request receives its own copy.
        const auto lying = kit.tasks.set_sync_reply([answer](const std::string&, int) -> std::optional<FakeReply> { return answer; });
        ASSERT_TRUE(run_batch_direct(kit.params(id, false), kit.seams));
        EXPECT_EQ(kit.batch_row(id).status, "failed");
        EXPECT_FALSE(kit.batch_row(id).merged_path);
        for (const auto& row : kit.task_rows(id)) {
            EXPECT_EQ(row.status, "failed");
            EXPECT_TRUE(row.message.starts_with("TTS 返回的音频无效：")) << row.message;
        }
        EXPECT_FALSE(fs::exists(kit.output_dir() / id / "merged.wav"));
        EXPECT_EQ(kit.sink->named("tts-done").at(0)["failed"], 3);
    }
}

// A missing FFmpeg and a poisoned database both fail the whole run before any task is touched. The
// task stays pending, and no event is emitted.
TEST(DirectRun, RunLevelFailuresEndTheRunWithoutEvents) {
    {
        RunKit kit;
        kit.ffmpeg.reset();
        const auto id = kit.seed_batch(pending({"甲。"}));
        const auto result = run_batch_direct(kit.params(id, false), kit.seams);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(),
                  "未找到 FFmpeg，无法合并音频。请到 设置 → 版本检测 → FFmpeg 组件 一键下载");
        // The FFmpeg check comes before any task is marked as started.
        EXPECT_EQ(kit.task_rows(id)[0].status, "pending");
        EXPECT_TRUE(kit.sink->events().empty());
    }
    {
        RunKit kit;
        const auto id = kit.seed_batch(pending({"甲。"}));
        poison(kit.state().db);
        const auto result = run_batch_direct(kit.params(id, false), kit.seams);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "数据库锁定失败");
        EXPECT_TRUE(kit.sink->events().empty());
        // A poisoned lock also stops the run before any request reaches the service.
        EXPECT_TRUE(kit.service.requests().empty());
    }
}

// The cases show how start settles its arguments. A missing async flag becomes true, and
// concurrency 0 becomes 1. A whitespace-only endpoint, even one holding U+3000, falls back to the
// default endpoint. Concurrency 11 becomes 10, and a missing concurrency becomes 5 even with
// app_settings dropped. A padded endpoint that is not blank is logged untrimmed.
TEST(StartGenerate, SettlesArgumentsLogsAndClearsFlags) {
    struct Case {
        std::optional<std::string> endpoint;
        std::optional<bool> async_mode;
        std::optional<std::uint32_t> concurrency;
        bool drop_settings = false;
        std::string line;
    };
    RunKit probe;
    const std::string padded = "  " + probe.endpoint() + " ";
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, 0u, false, "async=true 并发=1 endpoint=http://127.0.0.1:1203/tts"},
        {" \u3000 ", false, 11u, false, "async=false 并发=10 endpoint=http://127.0.0.1:1203/tts"},
        {padded, false, std::nullopt, true, "async=false 并发=5 endpoint=" + padded},
        {padded, true, std::nullopt, false, "async=true 并发=5 endpoint=" + padded},
    };
    for (const Case& c : cases) {
        RunKit kit;
        // An empty batch makes each run end at once with a single tts-done.
        const auto id = kit.seed_batch({});
        if (c.drop_settings) {
            auto db = kit.state().db->lock();
            ASSERT_TRUE((*db)->exec("DROP TABLE app_settings"));
        }
        // Both stop flags are raised beforehand; a start that succeeds clears them both.
        kit.state().cancel_requested->store(true);
        kit.state().force_stop_requested->store(true);
        LogCapture log;
        const auto answer =
            start_generate_with(kit.app, StartGenerateArgs{id, c.endpoint, c.async_mode, c.concurrency}, kit.seams);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(log.count_containing(fmt::format("info 开始生成 batch={} {}", id, c.line)), 1) << c.line;
        EXPECT_FALSE(kit.state().cancel_requested->load());
        EXPECT_FALSE(kit.state().force_stop_requested->load());
        EXPECT_EQ(kit.sink->named("tts-done").size(), 1u);
    }
}

TEST(StartGenerate, AnswersTheOutermostMessageAndLogsTheChain) {
    RunKit kit;
    const auto id = kit.seed_batch(pending({"甲。"}));
    {
        LogCapture log;
        kit.ffmpeg.reset();
        const auto answer = start_generate_with(kit.app, StartGenerateArgs{id, kit.endpoint(), false, 1u}, kit.seams);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "未找到 FFmpeg，无法合并音频。请到 设置 → 版本检测 → FFmpeg 组件 一键下载");
        EXPECT_EQ(log.count_containing("error 生成失败 batch=" + id + ": 未找到 FFmpeg"), 1);
    }
    // Starting again with the lock poisoned fails with the poison text, yet the pause flag is
    // still cleared.
    poison(kit.state().db);
    kit.state().cancel_requested->store(true);
    const auto answer = start_generate_with(kit.app, StartGenerateArgs{id, std::nullopt, false, 1u}, kit.seams);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");
    EXPECT_FALSE(kit.state().cancel_requested->load());
}

TEST(StartGenerate, RefusesABatchThatIsRunningAndLeavesItsPauseAlone) {
    RunKit kit;
    const auto id = kit.seed_batch(pending({"甲。"}));
    {
        // The claim held here stands for another run of this batch. The refused start leaves that
        // run's pause flag set and emits nothing.
        const auto running = kit.state().running_batches->try_claim(id);
        ASSERT_TRUE(running);
        kit.state().cancel_requested->store(true);
        const auto answer = start_generate_with(kit.app, StartGenerateArgs{id, kit.endpoint(), false, 1u}, kit.seams);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "该批次正在生成中，请等待当前生成结束");
        EXPECT_TRUE(kit.state().cancel_requested->load());
        EXPECT_TRUE(kit.sink->named("tts-done").empty());
    }
    // once that run has ended the batch starts, and its claim is given back
    const auto answer = start_generate_with(kit.app, StartGenerateArgs{id, kit.endpoint(), false, 1u}, kit.seams);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(kit.sink->named("tts-done").size(), 1u);
    EXPECT_FALSE(kit.state().running_batches->is_held(id));
}

// Force stop while the service holds a request without answering: the run
// gives the request up and the task waits for the next run as before.
TEST(DirectRun, ForceStopGivesUpARequestTheServiceNeverAnswers) {
    RunKit kit;
    kit.seams.http = HttpProfile{std::chrono::seconds(600), false};  // only the force stop can end it
    const auto id = kit.seed_batch(pending({"甲。", "乙。"}));
    SilentServer silent;
    // The stopper raises both flags only once the silent server has a request waiting, so the stop
    // happens mid-request.
    std::thread stopper([&] {
        EXPECT_TRUE(silent.wait_for_caller());
        kit.state().cancel_requested->store(true);
        kit.state().force_stop_requested->store(true);
    });
    const auto ended = run_batch_direct(run_params_for(kit.app, id, silent.url("/tts"), false, 1), kit.seams);
    stopper.join();
    ASSERT_TRUE(ended) << ended.error().message();
    // The given-up request leaves every row pending with its waiting message, as before the run.
    for (const TaskItem& row : kit.task_rows(id)) {
        EXPECT_EQ(row.status, "pending");
        EXPECT_EQ(row.message, "待生成");
    }
    EXPECT_EQ(kit.sink->raw().back(), R"({"processed":0,"failed":0,"total":2,"cancelled":true,"mergedPath":null})");
}

}  // namespace
}  // namespace tavro::test
