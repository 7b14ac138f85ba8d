// Queued synthesis over real HTTP to the fake service's queued tasks, with a
// real task database, Debian's FFmpeg and an injected sleeper.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/text.hpp"
#include "dubbing/async_protocol.hpp"
#include "dubbing/async_run.hpp"
#include "dubbing/async_task_status.hpp"
#include "dubbing/retry_backoff.hpp"
#include "dubbing/task_audio.hpp"
#include "dubbing_run_kit.hpp"

#include <thread>

namespace tavro::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds n pending seeds whose texts are the prefix, the index and a full stop, so
// pending_texts(3) gives 句1。, 句2。 and 句3。; every other SeedTask field keeps its default.
std::vector<SeedTask> pending_texts(int n, const std::string& prefix = "句") {
    std::vector<SeedTask> out;
    for (int i = 1; i <= n; ++i) {
        SeedTask seed;
        seed.text = fmt::format("{}{}。", prefix, i);
        out.push_back(seed);
    }
    return out;
}

// Takes code before status but hands them to AsyncTaskInfo with status first; the task id is
// always "t".
AsyncTaskInfo info(std::optional<std::string> code, std::optional<std::string> status, std::optional<double> progress,
                   std::optional<std::string> error = std::nullopt) {
    return AsyncTaskInfo{"t", std::move(status), std::move(code), progress, std::move(error)};
}

TEST(MapAsyncTaskStatus, FollowsTheRowsInOrder) {
    struct Case {
        AsyncTaskInfo in;
        std::string status;
        std::string message;
        std::optional<double> progress;
    };
    // The rows pin the mapping: a trimmed, case-insensitive completed, failed or queued code wins;
    // a progress of 100 makes even a running or unknown code completed; for unknown or missing
    // codes, words in the status text choose the state. Failed takes a non-blank error, then a
    // non-blank status, then 合成失败, and a missing progress becomes 100. Queued defaults to 排队中 with
    // progress 0, and processing to 执行中 with its progress left absent.
    const std::vector<Case> cases = {
        {info("completed", "x", std::nullopt), "completed", "已完成", 100.0},
        {info("completed", std::nullopt, 40.0), "completed", "已完成", 40.0},
        {info(" RUNNING ", std::nullopt, 100.0), "completed", "已完成", 100.0},
        {info("running", "执行中 30%", 30.0), "processing", "执行中 30%", 30.0},
        {info("running", " ", std::nullopt), "processing", "执行中", std::nullopt},
        {info("failed", "", std::nullopt, ""), "failed", "合成失败", 100.0},
        {info("failed", "坏了", 20.0, " "), "failed", "坏了", 20.0},
        {info("failed", "坏了", std::nullopt, "显存不足"), "failed", "显存不足", 100.0},
        {info("Queued", std::nullopt, std::nullopt), "queued", "排队中", 0.0},
        {info("queued", "前面还有 3 个", 5.0), "queued", "前面还有 3 个", 5.0},
        {info(std::nullopt, "已完成", std::nullopt), "completed", "已完成", 100.0},
        {info(std::nullopt, "未完成", std::nullopt), "completed", "已完成", 100.0},
        {info("weird", "whatever", 100.0), "completed", "已完成", 100.0},
        {info("weird", "合成失败了", std::nullopt, "E1"), "failed", "E1", 100.0},
        {info("weird", "合成失败了", 10.0), "failed", "合成失败了", 10.0},
        {info("weird", "排队 2", std::nullopt), "queued", "排队 2", 0.0},
        {info("weird", "执行 7", std::nullopt), "processing", "执行 7", std::nullopt},
        {info(std::nullopt, std::nullopt, 50.0), "queued", "排队中", 50.0},
    };
    for (const Case& c : cases) {
        const AsyncTaskState s = map_async_task_status(c.in);
        // The rows share one loop, so each failure is labelled with its code and status, using "-"
        // for an absent one.
        SCOPED_TRACE(c.in.status_code.value_or("-") + "/" + c.in.status.value_or("-"));
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.message, c.message);
        EXPECT_EQ(s.progress, c.progress);
    }
}

TEST(AsyncProtocol, SubmissionAndQueryFailuresHaveTheirTexts) {
    RunKit kit;
    TaskItem task;
    task.text = "甲。";
    task.voice_id = "v1";
    std::string answer;
    int status = 200;
    // The reply closure reads answer and status by reference, so assigning them before each call
    // changes what the next submission gets back.
    const auto answers_scope = kit.tasks.set_submit_reply([&](const std::string&, int) -> std::optional<FakeReply> {
        return FakeReply::json(status, answer);
    });
    const auto client = *make_http_client(kit.seams.http);
    HttpSession session(*client);
    // Only the bare array form yields the id t1. A duplicate key, a progress given as a string, a
    // numeric id or trailing text each give the parse failure, and a blank id gives the
    // missing-task_id message.
    const std::vector<std::pair<std::string, std::string>> answers = {
        {R"({"task_id":"a","task_id":"b"})", "解析异步 TTS 任务信息失败"},
        {R"(["t1","排队中","queued",5])", ""},
        {R"({"task_id":"t1","progress":"50"})", "解析异步 TTS 任务信息失败"},
        {R"({"task_id":"  "})", "异步 TTS 未返回 task_id"},
        {R"({"task_id":7})", "解析异步 TTS 任务信息失败"},
        {R"({"task_id":"t1"} x)", "解析异步 TTS 任务信息失败"},
    };
    for (const auto& [body, expected] : answers) {
        answer = body;
        const auto id = submit_async_task(session, kit.endpoint(), task);
        if (expected.empty()) {
            ASSERT_TRUE(id) << body;
            EXPECT_EQ(*id, "t1");
        } else {
            ASSERT_FALSE(id) << body;
            EXPECT_EQ(id.error().message(), expected) << body;
        }
    }
    // A non-success status is reported together with its reason phrase and the body's detail
    // field.
    status = 503;
    answer = R"({"detail":"忙"})";
    EXPECT_EQ(submit_async_task(session, kit.endpoint(), task).error().message(),
              "TTS 返回 503 Service Unavailable: 忙");
    // The submission is multipart, and its parts must arrive with these names in this order.
    const auto parts = kit.service.requests().back().part_names();
    EXPECT_EQ(parts, (std::vector<std::string>{"text", "voice_id", "language", "speed", "async"}));

    // A closed local port makes the query unreachable: the message carries the URL with the id
    // percent-encoded, and task_unknown stays false. A 404 from the service, by contrast, sets
    // task_unknown.
    const std::string closed = fmt::format("http://127.0.0.1:{}/", closed_port());
    const auto unreachable = fetch_async_task(session, closed, "a b");
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().error.message(), fmt::format("查询异步任务失败：{}tasks/a%20b", closed));
    EXPECT_FALSE(unreachable.error().task_unknown);
    const auto unknown = fetch_async_task(session, kit.service.url(), "nope");
    EXPECT_EQ(unknown.error().error.message(), "查询任务 返回 404 Not Found: task not found");
    EXPECT_TRUE(unknown.error().task_unknown);
    const auto download = download_async_task_audio(session, closed, "x", kit.dir / "x.wav", {});
    EXPECT_EQ(download.error().message(), fmt::format("下载异步音频失败：{}tasks/x/audio", closed));
    // Trailing slashes on the base are dropped, and the whole id becomes one encoded segment: /,
    // ?, = and # are escaped. Dots are escaped only when the id consists of dots alone.
    EXPECT_EQ(async_task_url("http://h/base//", "../voices?x=1#f"), "http://h/base/tasks/..%2Fvoices%3Fx%3D1%23f");
    // dot-only ids would be resolved as path steps
    EXPECT_EQ(async_task_url("http://h/base", ".."), "http://h/base/tasks/%2E%2E");
    EXPECT_EQ(async_task_url("http://h/base", "."), "http://h/base/tasks/%2E");
    EXPECT_EQ(async_task_audio_url("http://h/base", ".."), "http://h/base/tasks/%2E%2E/audio");
    EXPECT_EQ(async_task_url("http://h/base", "..."), "http://h/base/tasks/...");
    // and the server sees them as one segment, not as the base folder
    (void)fetch_async_task(session, kit.service.url(), "..");
    EXPECT_EQ(kit.service.requests().back().target, "/tasks/%2E%2E");
}

// Ten tasks with three allowed in flight, where 句2 fails once at the service: the failed task is
// resubmitted before 句4 is, so eleven submissions are made in all, and the limit is reached but
// never exceeded.
TEST(AsyncRun, KeepsConcurrencyAndResubmitsFailuresBeforeNewTasks) {
    RunKit kit;
    const auto id = kit.seed_batch(pending_texts(10));
    kit.tasks.set_script_for("句2。", {TaskStep::failed("显存不足")}, true);
    ASSERT_TRUE(run_batch_async(kit.params(id, true, 3), kit.seams));

    const auto submitted = kit.tasks.submitted_texts();
    ASSERT_GE(submitted.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(submitted.begin(), submitted.begin() + 5),
              (std::vector<std::string>{"句1。", "句2。", "句3。", "句2。", "句4。"}));
    EXPECT_EQ(submitted.size(), 11u);
    EXPECT_LE(kit.tasks.max_tasks_in_flight(), 3);
    EXPECT_EQ(kit.tasks.max_tasks_in_flight(), 3);

    // Once a task is done, its service id is cleared from the row.
    for (const auto& row : kit.task_rows(id)) {
        EXPECT_EQ(row.status, "done");
        EXPECT_FALSE(row.async_task_id);
    }
    const auto batch = kit.batch_row(id);
    EXPECT_EQ(batch.status, "done");
    // The merged file joins every task's audio in sequence order, including the retried task.
    EXPECT_EQ(text_of_wav(read_file(*batch.merged_path)), "句1。句2。句3。句4。句5。句6。句7。句8。句9。句10。");

    const auto progress = kit.sink->named("tts-progress");
    ASSERT_GE(progress.size(), 3u);
    // The first three events announce the initial submissions as queued, at indexes 1 to 3, with
    // zero task progress and zero overall progress.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(progress[i]["status"], "queued");
        EXPECT_EQ(progress[i]["currentIndex"], i + 1);
        EXPECT_EQ(progress[i]["taskProgress"], 0.0);
        EXPECT_EQ(progress[i]["overallProgress"], 0.0);
    }
    bool saw_failure = false;
    for (const auto& e : progress) {
        if (e["status"] == "failed") {
            saw_failure = true;
            EXPECT_EQ(e["message"], "显存不足");
            EXPECT_EQ(e["currentIndex"], 2);
        }
    }
    EXPECT_TRUE(saw_failure);
    EXPECT_EQ(progress.back()["status"], "done");
    EXPECT_EQ(progress.back()["overallProgress"], 100.0);
    EXPECT_EQ(kit.sink->named("tts-done")[0]["processed"], 10);
    // A cycle after a finished task waits 150 ms, one without 1.2 s.
    const auto pauses = kit.pauses();
    EXPECT_NE(std::find(pauses.begin(), pauses.end(), 150ms), pauses.end());
    EXPECT_NE(std::find(pauses.begin(), pauses.end(), 1200ms), pauses.end());
}

TEST(AsyncRun, ResumePassSettlesEveryKindOfRow) {
    RunKit kit;
    const std::string id = "0123456789abcdef0123456789abcdef";
    // Gives the path where the run expects the audio of the task at position seq in this batch's
    // folder.
    const auto wav = [&](int seq) { return task_wav_path(kit.output_dir(), id, seq); };
    const std::string elsewhere = (kit.dir / "elsewhere.wav").string();
    // Seed fields in order are text, status, audio path, message and service id.
    std::vector<SeedTask> seeds = {
        {"a", "pending", std::nullopt, "待生成", std::nullopt},              // 1: audio -> adopted
        {"b", "pending", std::nullopt, "待生成", std::nullopt},              // 2: 44 bytes of no audio -> stays
        {"c", "done", std::nullopt, "已完成", "svc-c"},                      // 3: file -> adopted, id gone
        {"d", "done", (kit.dir / "gone.wav").string(), "已完成", "svc-d"},   // 4: no audio -> pending again
        {"e", "failed", std::nullopt, "坏了", "svc-e"},                      // 5: stays failed, id gone
        {"f", "cancelled", std::nullopt, "x", "svc-f"},                      // 6: -> queued, id kept
        {"g", "pending", std::nullopt, "待生成", "svc-g"},                   // 7: -> queued, id kept
        {"h", "processing", std::nullopt, "执行中 30%", "svc-h"},            // 8: unchanged
        {"i", "cancelled", std::nullopt, "x", std::nullopt},                 // 9: unchanged
        {"j", "done", elsewhere, "已完成", std::nullopt},                     // 10: complete file elsewhere: kept
        {"k", "done", (kit.dir / "short.wav").string(), "已完成", std::nullopt},  // 11: no audio -> set aside, pending
    };
    kit.seed_batch(seeds, id);
    // Only rows 1 and 3 get real audio at their expected paths; row 2's file is a 44-byte run of
    // one letter, and short.wav holds 10 bytes.
    fs::create_directories(kit.output_dir() / id);
    write_file(wav(1), speech_wav("a"));
    write_file(wav(2), std::string(44, 'b'));
    write_file(wav(3), speech_wav("c"));
    write_file(elsewhere, speech_wav("j"));
    write_file(kit.dir / "short.wav", "0123456789");
    // Force stop: the run ends right after the resume pass.
    kit.state().cancel_requested->store(true);
    kit.state().force_stop_requested->store(true);
    ASSERT_TRUE(run_batch_async(kit.params(id, true), kit.seams));
    // Because both flags are set before the run, only the resume pass runs and nothing is sent to
    // the service.
    EXPECT_TRUE(kit.service.requests().empty());

    const auto rows = kit.task_rows(id);
    const auto expect = [&](int seq, std::string status, std::string message, std::optional<std::string> async_id) {
        SCOPED_TRACE(seq);
        const auto& row = rows[seq - 1];
        EXPECT_EQ(row.status, status);
        EXPECT_EQ(row.message, message);
        EXPECT_EQ(row.async_task_id, async_id);
    };
    expect(1, "done", "已完成", std::nullopt);
    EXPECT_EQ(rows[0].audio_path, wav(1).string());
    expect(2, "pending", "待生成", std::nullopt);
    expect(3, "done", "已完成", std::nullopt);
    expect(4, "pending", "待生成", std::nullopt);
    expect(5, "failed", "坏了", std::nullopt);
    expect(6, "queued", "排队中", "svc-f");
    expect(7, "queued", "排队中", "svc-g");
    expect(8, "processing", "执行中 30%", "svc-h");
    expect(9, "cancelled", "x", std::nullopt);
    expect(10, "done", "已完成", std::nullopt);
    expect(11, "pending", "待生成", std::nullopt);
    EXPECT_FALSE(fs::exists(kit.dir / "short.wav"));  // set aside beside itself
    EXPECT_TRUE(fs::exists(wav(2)));                   // not a done task's: left for its answer to replace
    // Rows 1, 3 and 10 count as processed and row 5 as failed, and with no merge the merged path
    // is null.
    EXPECT_EQ(kit.sink->raw().back(), R"({"processed":3,"failed":1,"total":11,"cancelled":true,"mergedPath":null})");
    EXPECT_EQ(kit.batch_row(id).status, "cancelled");
}

TEST(AsyncRun, PauseStopsSubmittingAndWaitsForTasksInFlight) {
    RunKit kit;
    LogCapture log;
    const auto id = kit.seed_batch(pending_texts(4));
    // Setting only cancel_requested at the first status query acts as a pause: no further
    // submissions are made, but the two tasks already in flight are polled until they are done.
    const auto hook = kit.tasks.set_hook([&](const FakeTtsRequest& r) {
        if (r.kind == "status" && r.ordinal == 1) kit.state().cancel_requested->store(true);
    });
    ASSERT_TRUE(run_batch_async(kit.params(id, true, 2), kit.seams));
    EXPECT_EQ(kit.tasks.submitted_texts(), (std::vector<std::string>{"句1。", "句2。"}));
    const auto rows = kit.task_rows(id);
    EXPECT_EQ(rows[0].status, "done");
    EXPECT_EQ(rows[1].status, "done");
    EXPECT_EQ(rows[2].status, "pending");
    // The pause is logged exactly once, with the number of tasks already submitted.
    EXPECT_EQ(log.count_containing(fmt::format("暂停提交 batch={}：已提交 2 条继续等待完成", id)), 1);
    EXPECT_EQ(kit.sink->raw().back(), R"({"processed":2,"failed":0,"total":4,"cancelled":true,"mergedPath":null})");
    EXPECT_EQ(kit.batch_row(id).status, "cancelled");
}

TEST(AsyncRun, ForceStopDuringAPollMakesNoFurtherRequestAndKeepsIds) {
    RunKit kit;
    const auto id = kit.seed_batch(pending_texts(3));
    // Both flags are set at the first status query, so the run ends without answering that poll
    // with a state change: the rows keep their service ids and their queued status.
    auto hook = kit.tasks.set_hook([&](const FakeTtsRequest& r) {
        if (r.kind == "status" && r.ordinal == 1) {
            kit.state().cancel_requested->store(true);
            kit.state().force_stop_requested->store(true);
        }
    });
    ASSERT_TRUE(run_batch_async(kit.params(id, true, 2), kit.seams));
    EXPECT_EQ(kit.service.requests().size(), 3u);  // two submissions, one status query
    const auto rows = kit.task_rows(id);
    EXPECT_EQ(rows[0].async_task_id, "task-1");
    EXPECT_EQ(rows[1].async_task_id, "task-2");
    EXPECT_EQ(rows[0].status, "queued");
    EXPECT_EQ(kit.sink->raw().back(), R"({"processed":0,"failed":0,"total":3,"cancelled":true,"mergedPath":null})");

    // The next run polls the stored ids instead of submitting those tasks again.
    hook.end();
    kit.state().cancel_requested->store(false);
    kit.state().force_stop_requested->store(false);
    ASSERT_TRUE(run_batch_async(kit.params(id, true, 2), kit.seams));
    EXPECT_EQ(kit.tasks.submitted_texts(), (std::vector<std::string>{"句1。", "句2。", "句3。"}));
    EXPECT_EQ(kit.batch_row(id).status, "done");
}

// Force stop while the service holds a submission or a status query without
// answering: the request is given up and every task keeps what it had.
TEST(AsyncRun, ForceStopGivesUpRequestsTheServiceNeverAnswers) {
    // Runs once with a new task, which blocks on its submission, and once with a task already
    // queued under t-1, which blocks on its status query.
    for (const bool known_to_service : {false, true}) {
        SCOPED_TRACE(known_to_service ? "status query" : "submission");
        RunKit kit;
        kit.seams.http = HttpProfile{600s, false};  // only the force stop can end it
        SeedTask seed;
        seed.text = "句1。";
        if (known_to_service) {
            seed.status = "queued";
            seed.message = "排队中";
            seed.async_task_id = "t-1";
        }
        const auto id = kit.seed_batch({seed});
        // SilentServer lets a caller connect but never answers; the stopper thread waits until a
        // request arrives and only then sets both flags.
        SilentServer silent;
        std::thread stopper([&] {
            EXPECT_TRUE(silent.wait_for_caller());
            kit.state().cancel_requested->store(true);
            kit.state().force_stop_requested->store(true);
        });
        const auto ended = run_batch_async(run_params_for(kit.app, id, silent.url("/tts"), true, 2), kit.seams);
        stopper.join();
        // Giving up on the request still ends the run successfully, and the row keeps the status
        // and id it was seeded with.
        ASSERT_TRUE(ended) << ended.error().message();
        const TaskItem row = kit.task_rows(id).at(0);
        EXPECT_EQ(row.status, seed.status);
        EXPECT_EQ(row.async_task_id, seed.async_task_id);
        EXPECT_EQ(kit.sink->raw().back(), R"({"processed":0,"failed":0,"total":1,"cancelled":true,"mergedPath":null})");
    }
}

// The id length limit is 256 bytes: 257 bytes are refused with the too-long message, and exactly
// 256 are accepted.
TEST(AsyncRun, OverlongServiceTaskIdsAreRefused) {
    RunKit kit;
    // Reassigning ids later replaces the generator used for the next submission.
    auto ids = kit.tasks.set_id_generator([](int) { return std::string(257, 'a'); });
    auto client = make_http_client(kit.seams.http);
    HttpSession session(**client);
    TaskItem task;
    task.text = "句。";
    task.voice_id = "v1";
    task.speed = 1.0;
    const auto refused = submit_async_task(session, kit.endpoint(), task);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "异步 TTS 返回的 task_id 过长（超过 256 字节）");
    ids = kit.tasks.set_id_generator([](int) { return std::string(256, 'a'); });
    EXPECT_TRUE(submit_async_task(session, kit.endpoint(), task));
}

TEST(AsyncRun, ServiceTroubleBecomesTaskStatesAndEvents) {
    RunKit kit;
    const auto id = kit.seed_batch(pending_texts(3));
    // 1: a transient 500, then done. 2: the service forgot the task (404) once.
    // 3: its first download is 43 bytes.
    kit.tasks.set_script_for("句1。", {TaskStep::http(500, "busy"), TaskStep::completed()});
    kit.tasks.set_script_for("句2。", {TaskStep::http(404, "task not found")}, true);
    FakeReply short_audio = FakeReply::wav(std::string(43, 'x'));
    kit.tasks.set_audio_reply_for("句3。", short_audio, true);
    ASSERT_TRUE(run_batch_async(kit.params(id, true, 3), kit.seams));

    // A transient 500 during a query does not resubmit the task; a 404 (task unknown) and a
    // too-short download each cause exactly one resubmission.
    EXPECT_EQ(kit.tasks.submissions_of("句1。"), 1);
    EXPECT_EQ(kit.tasks.submissions_of("句2。"), 2);
    EXPECT_EQ(kit.tasks.submissions_of("句3。"), 2);
    std::vector<std::string> messages;
    for (const auto& e : kit.sink->named("tts-progress")) messages.push_back(e["message"]);
    const auto has = [&](const std::string& m) { return std::count(messages.begin(), messages.end(), m); };
    EXPECT_EQ(has("查询暂失败：查询任务 返回 500 Internal Server Error: busy"), 1);
    EXPECT_EQ(has("查询任务 返回 404 Not Found: task not found"), 1);
    EXPECT_EQ(has("异步任务音频过短，可能不是有效 WAV"), 1);
    // The event for a transient query failure keeps the task queued and leaves its task progress
    // null.
    for (const auto& e : kit.sink->named("tts-progress")) {
        if (e["message"] == "查询暂失败：查询任务 返回 500 Internal Server Error: busy") {
            EXPECT_EQ(e["status"], "queued");
            EXPECT_TRUE(e["taskProgress"].is_null());
        }
    }
    EXPECT_EQ(kit.batch_row(id).status, "done");
    // The short download leaves no partial file next to task 3's audio path.
    EXPECT_FALSE(fs::exists(task_wav_path(kit.output_dir(), id, 3).string() + ".part"));
}

TEST(AsyncRun, RepeatedProcessingStateWritesNothing) {
    RunKit kit;
    const auto id = kit.seed_batch(pending_texts(1));
    // A running step with its progress reset repeats the state of the previous poll but without a
    // progress value.
    TaskStep silent = TaskStep::running(30);
    silent.progress.reset();
    kit.tasks.set_script_for("句1。", {TaskStep::running(30), TaskStep::running(30), silent, TaskStep::completed()});
    std::vector<std::int64_t> stamps;
    std::vector<std::size_t> event_counts;
    // Records the row's updated_at and the event count as polls 2, 3 and 4 arrive; the hook
    // ignores submissions and the first poll.
    const auto hook = kit.tasks.set_hook([&](const FakeTtsRequest& r) {
        if (r.kind != "status" || r.ordinal < 2) return;
        stamps.push_back(kit.updated_at(kit.task_rows(id)[0].id));
        event_counts.push_back(kit.sink->named("tts-progress").size());
    });
    ASSERT_TRUE(run_batch_async(kit.params(id, true, 1), kit.seams));
    // Before polls 2, 3 and 4: the row was written once (by poll 1), never again.
    ASSERT_EQ(stamps.size(), 3u);
    EXPECT_EQ(stamps[0], stamps[1]);
    EXPECT_EQ(stamps[1], stamps[2]);
    // Poll 2 repeats with a progress (one event); poll 3 repeats without (none).
    EXPECT_EQ(event_counts[1], event_counts[0] + 1);
    EXPECT_EQ(event_counts[2], event_counts[1]);
}

TEST(AsyncRun, ServiceIdsAreEncodedAsOnePathSegment) {
    RunKit kit;
    const std::vector<std::string> ids = {"a b", "x/y", "问?号#1", "../voices"};
    // Service ids are handed out in submission order and contain a space, a slash, ? and #, and a
    // leading ../, and each must reach the fake service intact when it is polled and when its
    // audio is downloaded.
    const auto naming = kit.tasks.set_id_generator([&](int n) { return ids[n - 1]; });
    const auto id = kit.seed_batch(pending_texts(4));
    ASSERT_TRUE(run_batch_async(kit.params(id, true, 4), kit.seams));
    for (const auto& service_id : ids) {
        const auto polled = kit.tasks.polled_ids();
        const auto downloaded = kit.tasks.downloaded_ids();
        EXPECT_NE(std::find(polled.begin(), polled.end(), service_id), polled.end()) << service_id;
        EXPECT_NE(std::find(downloaded.begin(), downloaded.end(), service_id), downloaded.end()) << service_id;
    }
    EXPECT_EQ(kit.batch_row(id).status, "done");
}

TEST(AsyncRun, RefusedSubmissionsWaitACycleInsteadOfSpinning) {
    RunKit kit;
    const auto id = kit.seed_batch(pending_texts(1));
    // The first three submissions are refused with a 500, and from the fourth on the default reply
    // applies.
    const auto refusing = kit.tasks.set_submit_reply([](const std::string&, int ordinal) -> std::optional<FakeReply> {
        if (ordinal <= 3) return FakeReply::json(500, R"({"detail":"还没准备好"})");
        return std::nullopt;
    });
    ASSERT_TRUE(run_batch_async(kit.params(id, true, 3), kit.seams));
    EXPECT_EQ(kit.tasks.count("submit"), 4);
    const auto pauses = kit.pauses();
    ASSERT_GE(pauses.size(), 3u);
    // Each refusal is followed by the long 1200 ms pause rather than an immediate resubmission.
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(pauses.begin(), pauses.begin() + 3),
              (std::vector<std::chrono::milliseconds>{1200ms, 1200ms, 1200ms}));
    EXPECT_EQ(kit.batch_row(id).status, "done");
    // The first progress event reports the refusal as failed, with the status, its reason phrase
    // and the detail.
    const auto first = kit.sink->named("tts-progress")[0];
    EXPECT_EQ(first["status"], "failed");
    EXPECT_EQ(first["message"], "TTS 返回 500 Internal Server Error: 还没准备好");
}

// A finished task whose audio is an HTML page: the merge fails that task and
// sets its file aside, so the next run submits it again instead of adopting
// the page as done audio.
// A downloaded answer that is no audio is a failed download: the task is
// submitted again in the same run, as after any other failure, and nothing
// of the answer reaches the batch folder.
TEST(AsyncRun, AnAudioAnswerThatIsNoAudioIsSubmittedAgain) {
    RunKit kit;
    const auto id = kit.seed_batch(pending_texts(4));
    // Three kinds of bad audio answer: an HTML page sent as text/html, a WAV built by
    // wav_claiming, and a WAV sent with a deflate content encoding.
    FakeReply page = FakeReply::text(200, "<!DOCTYPE html><html><body>upstream error</body></html>");
    page.content_type = "text/html";
    FakeReply deflated = FakeReply::wav(tiny_wav(1600));
    deflated.content_encoding = "deflate";
    kit.tasks.set_audio_reply_for("句2。", page, true);
    kit.tasks.set_audio_reply_for("句3。", FakeReply::wav(wav_claiming(0x7FFFFFF0, 3200)), true);
    kit.tasks.set_audio_reply_for("句4。", deflated, true);
    ASSERT_TRUE(run_batch_async(kit.params(id, true, 4), kit.seams));

    EXPECT_EQ(kit.tasks.submissions_of("句1。"), 1);
    // Each bad answer is refused once and then resubmitted once, after which the second answer is
    // accepted.
    for (const char* text : {"句2。", "句3。", "句4。"}) EXPECT_EQ(kit.tasks.submissions_of(text), 2) << text;
    std::vector<std::string> refusals;
    for (const auto& e : kit.sink->named("tts-progress")) {
        const std::string message = e["message"];
        if (message.starts_with("异步任务返回的音频无效：") || message == "读取异步音频失败") refusals.push_back(message);
    }
    EXPECT_EQ(refusals.size(), 3u);
    EXPECT_EQ(kit.batch_row(id).status, "done");
    // Only the accepted audio reaches the merged file, which holds all four texts in order.
    EXPECT_EQ(text_of_wav(read_file(kit.output_dir() / id / "merged.wav")), "句1。句2。句3。句4。");
}

// A sentence that fails every time, among sentences that finish: in 30 s of
// the run's own time (its pauses) it is tried at most 10 times, each attempt
// waiting out the back-off after the failures before it, while the others
// finish; every failure leaves one log line. Time here is the run's pauses,
// not the machine's clock.
TEST(AsyncRun, ATaskThatKeepsFailingBacksOffWhileTheOthersFinish) {
    const std::string bad = "坏句：这一句服务每次都拒绝，因为它实在是太长太长了。";
    struct Case {
        std::string name;
        // make_it_fail installs the failure for one batch and returns the scope that keeps it in
        // force; an empty message means the row's message is left unchecked.
        std::function<HandlerScope(RunKit&, const std::string& batch_id)> make_it_fail;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"refused submission",
         [](RunKit& kit, const std::string&) {
             return kit.tasks.set_submit_reply([](const std::string& text, int) -> std::optional<FakeReply> {
                 if (text.starts_with("坏句")) return FakeReply::json(422, R"({"detail":"文本过长：1610 字"})");
                 return std::nullopt;
             });
         },
         "TTS 返回 422 Unprocessable Entity: 文本过长：1610 字"},
        {"failed at the service",
         [](RunKit& kit, const std::string&) {
             kit.tasks.set_script_for("坏句", {TaskStep::failed("显存不足")});
             return HandlerScope();
         },
         "显存不足"},
        {"audio that cannot be written",
         [](RunKit& kit, const std::string& batch_id) {
             // A folder where the task's file has to go.
             fs::create_directories(task_wav_path(kit.output_dir(), batch_id, 4));
             return HandlerScope();
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunKit kit;
        LogCapture log;
        std::vector<SeedTask> seeds = pending_texts(12);
        seeds[3].text = bad;  // position 4
        const auto id = kit.seed_batch(seeds);
        const HandlerScope failing = c.make_it_fail(kit, id);
        std::mutex mutex;
        // Records the run time at each submission of the bad sentence.
        std::vector<std::chrono::milliseconds> attempts;  // run time of each submission of the bad one
        const auto hook = kit.tasks.set_hook([&](const FakeTtsRequest& r) {
            if (r.kind != "submit" || !r.text.starts_with("坏句")) return;
            std::lock_guard lock(mutex);
            attempts.push_back(kit.run_time());
        });
        // The user pauses after 30 s of the run.
        const auto pause = kit.seams.sleep;
        // Wraps the injected sleeper: after each pause, once the run's own time reaches 30 s, the
        // user's pause (cancel_requested alone) is requested.
        kit.seams.sleep = [&](std::chrono::milliseconds ms) {
            pause(ms);
            if (kit.run_time() >= 30s) kit.state().cancel_requested->store(true);
        };
        ASSERT_TRUE(run_batch_async(kit.params(id, true, 3), kit.seams));

        ASSERT_GE(attempts.size(), 3u);
        EXPECT_LE(attempts.size(), 10u);
        // Attempt k+1 must come at least delay_after(k) after attempt k; for example, attempts 2
        // and 3 must be at least 300 ms apart.
        for (std::size_t k = 1; k < attempts.size(); ++k) {
            EXPECT_GE(attempts[k] - attempts[k - 1], RetryBackoff::delay_after(static_cast<unsigned>(k)))
                << "attempt " << k + 1;
        }
        // The pause is not held up by the wait: the run ends within a cycle.
        EXPECT_LE(kit.run_time(), 30s + kCycleLongPause);
        const auto rows = kit.task_rows(id);
        // Only position 4 ends as failed; the pause lets the other eleven finish.
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].status, i == 3 ? "failed" : "done") << i;
        if (!c.message.empty()) {
            EXPECT_EQ(rows[3].message, c.message);
        }

        // One line per failure, with the batch, the position, the start of
        // the sentence (not all of it) and the error.
        const std::string head = fmt::format("配音失败 batch={} 第 4/12 项「{}…」: ", id, take_chars(bad, 20));
        EXPECT_EQ(log.count_containing(head), static_cast<int>(attempts.size()));
        // The full sentence never appears in the log.
        EXPECT_EQ(log.count_containing(bad), 0);
        if (!c.message.empty()) {
            EXPECT_EQ(log.count_containing(head + c.message), static_cast<int>(attempts.size()));
        }
    }
}

TEST(RetryBackoff, DoublesFromTheShortCycleToHalfAMinuteAndForgetsOnSuccess) {
    using std::chrono::milliseconds;
    // The delay is 150 ms times 2 to the power of failures minus one, capped at 30 s: 8 failures
    // give 19200 ms, and 9 give 38400 ms, which is capped to 30 s.
    const std::vector<std::pair<unsigned, milliseconds>> delays = {
        {1, 150ms}, {2, 300ms}, {3, 600ms}, {4, 1200ms}, {8, 19200ms}, {9, 30s}, {40, 30s}};
    for (const auto& [failures, delay] : delays) EXPECT_EQ(RetryBackoff::delay_after(failures), delay) << failures;

    RetryBackoff backoff;
    const RetryBackoff::Clock::time_point t0{};
    EXPECT_TRUE(backoff.due(7, t0));
    // Five failures at t0 make id 7 due only at t0 + delay_after(5) = 2400 ms, while id 8 is
    // tracked separately and is due at once.
    for (int i = 0; i < 5; ++i) backoff.failed(7, t0);
    EXPECT_FALSE(backoff.due(7, t0 + 2399ms));
    EXPECT_TRUE(backoff.due(7, t0 + 2400ms));
    EXPECT_TRUE(backoff.due(8, t0));
    // A success clears the count, so one new failure waits only the first 150 ms.
    backoff.succeeded(7);
    backoff.failed(7, t0);
    EXPECT_TRUE(backoff.due(7, t0 + 150ms));
}

TEST(AsyncRun, EmptyBatchFinishesInTheFirstCycle) {
    RunKit kit;
    const auto id = kit.seed_batch({});
    ASSERT_TRUE(run_batch_async(kit.params(id, true), kit.seams));
    EXPECT_TRUE(kit.service.requests().empty());
    EXPECT_TRUE(kit.pauses().empty());
    // An empty batch sends one finish event with zero counts and cancelled false, while the batch
    // row is expected to read cancelled.
    EXPECT_EQ(kit.sink->raw(),
              std::vector<std::string>{R"({"processed":0,"failed":0,"total":0,"cancelled":false,"mergedPath":null})"});
    EXPECT_EQ(kit.batch_row(id).status, "cancelled");
}

}  // namespace
}  // namespace tavro::test
