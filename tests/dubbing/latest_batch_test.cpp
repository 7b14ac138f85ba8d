// Restoring the newest batch: the refresh of tasks left in flight, over real
// HTTP to the fake service, with a real task database.

#include <gtest/gtest.h>

#include <future>

#include "core/settings.hpp"
#include "dubbing/latest_batch.hpp"
#include "dubbing/task_audio.hpp"
#include "dubbing_run_kit.hpp"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The default 32-character batch id used throughout.
const std::string kBatch = "0123456789abcdef0123456789abcdef";

// Takes audio last so it can default, then builds the SeedTask in the struct's own field order.
SeedTask row(std::string text, std::string status, std::string message, std::optional<std::string> async_id,
             std::optional<std::string> audio = std::nullopt) {
    return SeedTask{std::move(text), std::move(status), std::move(audio), std::move(message), std::move(async_id)};
}

// An empty database gives success with an empty answer, and no request reaches the service.
TEST(ListLatestBatch, AnEmptyDatabaseAnswersNullWithoutAsking) {
    RunKit kit;
    const auto answer = list_latest_batch_with(kit.app, kit.endpoint(), kit.seams);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(kit.service.requests().empty());
}

// No task has an async id, so nothing needs the service and the endpoint can be nullopt.
// updated_at staying 1 shows no row was rewritten.
TEST(ListLatestBatch, ABatchWithNothingInFlightIsAnsweredAsStored) {
    RunKit kit;
    kit.seed_batch({row("a", "pending", "待生成", std::nullopt), row("b", "failed", "坏了", std::nullopt)}, kBatch);
    const auto before = kit.task_rows(kBatch);
    const auto answer = list_latest_batch_with(kit.app, std::nullopt, kit.seams);
    ASSERT_TRUE(answer && *answer);
    EXPECT_TRUE(kit.service.requests().empty());
    EXPECT_EQ((*answer)->batch.id, kBatch);
    EXPECT_EQ((*answer)->batch.task_count, 2);
    ASSERT_EQ((*answer)->tasks.size(), 2u);
    EXPECT_EQ((*answer)->tasks[1].message, "坏了");
    for (const auto& task : before) EXPECT_EQ(kit.updated_at(task.id), 1);
}

// The older batch (created_at 10) also has a queued task, but only the newer one (20) is restored,
// and its id "o1" is never polled.
TEST(ListLatestBatch, RefreshesTasksLeftInFlight) {
    RunKit kit;
    // The newest batch wins.
    kit.seed_batch({row("old", "queued", "排队中", "o1")}, "ffffffffffffffffffffffffffffffff", 10);
    kit.seed_batch({row("a", "queued", "排队中", "s-done"), row("b", "queued", "排队中", "s-dl-500"),
                    row("c", "processing", "执行中 10%", "s-failed"), row("d", "processing", "执行中 30%", "s-proc"),
                    row("e", "queued", "排队中", "s-queued"), row("f", "queued", "排队中", "s-500"),
                    row("g", "pending", "待生成", "s-to-queue"), row("h", "done", "已完成", "stale"),
                    row("i", "pending", "待生成", std::nullopt)},
                   kBatch, 20);
    // Outcomes, task by task. a completes and its audio is fetched. b completes, but its audio
    // download fails with 500, so it stays queued. c fails with the service's message. d runs at
    // 30%. e is still queued. f's status query fails. g is pending, yet the service has it queued.
    kit.tasks.seed_task("s-done", "a", {TaskStep::completed()});
    kit.tasks.seed_task("s-dl-500", "b", {TaskStep::completed()});
    kit.tasks.set_audio_reply_for("b", FakeReply::json(500, R"({"detail":"gone"})"));
    kit.tasks.seed_task("s-failed", "c", {TaskStep::failed("显存不足")});
    kit.tasks.seed_task("s-proc", "d", {TaskStep::running(30)});
    kit.tasks.seed_task("s-queued", "e", {TaskStep::queued()});
    kit.tasks.seed_task("s-500", "f", {TaskStep::http(500, "busy")});
    kit.tasks.seed_task("s-to-queue", "g", {TaskStep::queued()});
    // Task i's audio is already on disk: taken over without asking.
    fs::create_directories(kit.output_dir() / kBatch);
    // Task 9 has no async id, only its WAV at the seq-9 path; that file alone makes it done.
    write_file(task_wav_path(kit.output_dir(), kBatch, 9), speech_wav("i"));

    const auto answer = list_latest_batch_with(kit.app, kit.endpoint(), kit.seams);
    ASSERT_TRUE(answer && *answer) << (answer ? "" : answer.error());
    const auto& tasks = (*answer)->tasks;
    ASSERT_EQ(tasks.size(), 9u);
    const auto expect = [&](int seq, std::string status, std::string message, std::optional<std::string> async_id) {
        SCOPED_TRACE(seq);
        EXPECT_EQ(tasks[seq - 1].status, status);
        EXPECT_EQ(tasks[seq - 1].message, message);
        EXPECT_EQ(tasks[seq - 1].async_task_id, async_id);
    };
    // A finished or failed task loses its async id; tasks still in flight keep theirs.
    expect(1, "done", "已完成", std::nullopt);
    EXPECT_EQ(tasks[0].audio_path, task_wav_path(kit.output_dir(), kBatch, 1).string());
    EXPECT_EQ(text_of_wav(read_file(*tasks[0].audio_path)), "a");
    expect(2, "queued", "排队中", "s-dl-500");
    expect(3, "failed", "显存不足", std::nullopt);
    expect(4, "processing", "执行中 30%", "s-proc");
    expect(5, "queued", "排队中", "s-queued");
    expect(6, "queued", "排队中", "s-500");
    expect(7, "queued", "排队中", "s-to-queue");
    // h is stale: it is done without any file, so it is reset to pending without polling "stale".
    expect(8, "pending", "待生成", std::nullopt);  // done without its audio: made again
    expect(9, "done", "已完成", std::nullopt);
    EXPECT_NE(kit.updated_at(tasks[3].id), 1);  // processing is written again
    EXPECT_EQ(kit.updated_at(tasks[4].id), 1);  // queued stays untouched
    EXPECT_EQ(kit.updated_at(tasks[5].id), 1);  // query failure: untouched
    // Tasks are polled in seq order. h and i are absent, so only tasks that stay in flight are
    // asked about.
    const auto polled = kit.tasks.polled_ids();
    EXPECT_EQ(polled, (std::vector<std::string>{"s-done", "s-dl-500", "s-failed", "s-proc", "s-queued", "s-500",
                                                "s-to-queue"}));
    // The restore sends no events.
    EXPECT_TRUE(kit.sink->events().empty());
}

// Re-preparing within the same second, or after the clock was set back: the
// batch prepared last is the one restored, and created_at stays as stored.
TEST(ListLatestBatch, TheBatchPreparedLastIsRestoredWhateverTheClockSaid) {
    struct Case {
        const char* name;
        std::int64_t first_created, second_created;
    };
    // The batch inserted later wins both when the two created_at values are equal and when its
    // created_at is smaller (1000 after 2000).
    for (const Case& c : {Case{"same second", 1000, 1000}, Case{"clock set back", 2000, 1000}}) {
        SCOPED_TRACE(c.name);
        RunKit kit;
        const std::string later = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
        kit.seed_batch({row("older", "done", "已完成", std::nullopt)}, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                       c.first_created);
        kit.seed_batch({row("later", "pending", "待生成", std::nullopt)}, later, c.second_created);
        const auto answer = list_latest_batch_with(kit.app, kit.endpoint(), kit.seams);
        ASSERT_TRUE(answer && *answer);
        EXPECT_EQ((*answer)->batch.id, later);
        EXPECT_EQ((*answer)->tasks.at(0).text, "later");
        auto db = kit.state().db->lock();
        auto created = (*db)->prepare("SELECT created_at FROM batches WHERE id = ?1");
        created->bind(1, std::string_view(later));
        ASSERT_TRUE(created->step());
        // The restore leaves the stored created_at as it was.
        EXPECT_EQ(created->column_int(0), c.second_created);
    }
}

// Done tasks are looked at as a run would: one whose file is cut to its bare
// header is no longer done, and the file is set aside.
TEST(ListLatestBatch, ADoneTaskWhoseFileIsOnlyAHeaderIsPendingAgain) {
    // The row says done, but the file is cut to its first 44 bytes, the WAV header with no
    // samples.
    RunKit kit;
    const auto file = task_wav_path(kit.output_dir(), kBatch, 1);
    kit.seed_batch({row("a", "done", "已完成", std::nullopt, file.string())}, kBatch);
    fs::create_directories(file.parent_path());
    write_file(file, speech_wav("a").substr(0, 44));
    const auto answer = list_latest_batch_with(kit.app, kit.endpoint(), kit.seams);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->tasks[0].status, "pending");
    // The file is gone from its path, and the service was not asked.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(kit.service.requests().empty());
    EXPECT_TRUE(kit.sink->events().empty());
}

// A hook fires during the status query and swaps the row's async id, as a resubmitting run would.
TEST(ListLatestBatch, AnOutcomeIsDroppedWhenARunMovedTheTaskOn) {
    RunKit kit;
    kit.seed_batch({row("a", "queued", "排队中", "old-id")}, kBatch);
    kit.tasks.seed_task("old-id", "a", {TaskStep::failed("旧任务失败")});
    const auto task_id = kit.task_rows(kBatch)[0].id;
    const auto hook = kit.tasks.set_hook([&](const FakeTtsRequest& r) {
        if (r.kind != "status") return;
        // Meanwhile a run resubmitted the task under a new id.
        auto db = kit.state().db->lock();
        auto moved = (*db)->prepare("UPDATE tasks SET async_task_id = 'new-id' WHERE id = ?1");
        ASSERT_TRUE(moved->bind(1, task_id).run());
    });
    const auto answer = list_latest_batch_with(kit.app, kit.endpoint(), kit.seams);
    ASSERT_TRUE(answer && *answer);
    // The failure reported for "old-id" is not applied: the row stays queued under "new-id".
    EXPECT_EQ((*answer)->tasks[0].status, "queued");
    EXPECT_EQ((*answer)->tasks[0].async_task_id, "new-id");
}

TEST(ListLatestBatch, TheDatabaseStaysUsableWhileTheServiceIsSlow) {
    RunKit kit;
    kit.seed_batch({row("a", "queued", "排队中", "slow")}, kBatch);
    kit.tasks.seed_task("slow", "a", {TaskStep::queued()});
    Gate held, release;
    // The hook blocks every status query until release opens, with a 10-second limit.
    const auto hook = kit.tasks.set_hook([&](const FakeTtsRequest&) {
        held.open();
        release.wait(10s);
    });
    auto restore = std::async(std::launch::async, [&] { return list_latest_batch_with(kit.app, kit.endpoint(), kit.seams); });
    ASSERT_TRUE(held.wait(10s));
    // A settings read while the status query hangs.
    auto read = std::async(std::launch::async, [&] {
        auto db = kit.state().db->lock();
        return load_async_concurrency(**db);
    });
    EXPECT_EQ(read.wait_for(5s), std::future_status::ready);
    release.open();
    EXPECT_TRUE(restore.get());
}

TEST(ListLatestBatch, LockAndClientFailures) {
    RunKit kit;
    // The batch has no tasks; poisoning the mutex makes the restore's lock attempt fail.
    kit.seed_batch({}, kBatch);
    poison(kit.state().db);
    const auto answer = list_latest_batch_with(kit.app, kit.endpoint(), kit.seams);
    ASSERT_FALSE(answer);
    // The lock's error text is returned as the answer's error.
    EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace tavro::test
