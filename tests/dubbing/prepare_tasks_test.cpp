/*
 * Tests the checking of prepare arguments and the job that stores a batch with one pending task
 * per sentence of the job. The fixture opens a fresh database with its schema in a temporary
 * folder and wires a RecordingSink as the event sink. Its hooks record each pause instead of
 * sleeping and fix the clock at 1700000000. The tests cover the exact rows and event payloads,
 * pacing by batch size, a failure halfway, database and lock failures, two overlapping jobs, and
 * the command wrapper.
 */
#include "dubbing/prepare_tasks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "core/records_json.hpp"
#include "task_status_words.hpp"
#include "dubbing/batch_id.hpp"
#include "dubbing/batch_store.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

// Stores each event as its name and payload. The mutex is needed because overlapping jobs send
// from two threads, and events() returns a copy taken under the lock.
class RecordingSink final : public EventSink {
public:
    void send(PageEvent event, std::string payload) noexcept override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event_name(event)), std::move(payload));
    }
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

class PrepareTasksTest : public testing::Test {
protected:
    // A failed ASSERT here ends the test before its body runs. The database is wrapped in a
    // PoisonableMutex so that one test can poison it.
    void SetUp() override {
        auto db = Database::open(dir_ / "tavrotts_tasks.db");
        ASSERT_TRUE(db) << db.error().message();
        ASSERT_TRUE(db->apply_schema());
        app_.state = std::make_shared<AppState>();
        app_.state->db = std::make_shared<PoisonableMutex<Database>>(std::move(*db));
        app_.events = sink_;
    }
    // Fails the test if the lock or the statement fails.
    void exec(const std::string& sql) {
        auto db = app_.state->db->lock();
        ASSERT_TRUE(db);
        ASSERT_TRUE((*db)->exec(sql));
    }
    // Expects the query to yield a row and returns its first column as an integer.
    std::int64_t count(const std::string& sql) {
        auto db = app_.state->db->lock();
        auto statement = (*db)->prepare(sql);
        EXPECT_TRUE(statement && statement->step().value_or(false));
        return statement->column_int(0);
    }
    // Every call draws a new batch id unless one is given, with source "书.txt", voice "v1" and
    // speed 1.0.
    static PrepareJob job_of(std::vector<std::string> sentences, std::string id = new_batch_id()) {
        return PrepareJob{std::move(id), "书.txt", "v1", 1.0, std::move(sentences)};
    }
    static std::vector<std::string> sentences(std::size_t n) {
        std::vector<std::string> out;
        for (std::size_t k = 1; k <= n; ++k) out.push_back("这是第" + std::to_string(k) + "句，足够长的一句话。");
        return out;
    }

    test::TempDir dir_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    AppHandle app_;
    std::vector<std::chrono::milliseconds> pauses_;
    // The first hook records each pause without waiting; the second fixes the time stamp that the
    // row checks expect.
    PrepareHooks hooks_{[this](std::chrono::milliseconds d) { pauses_.push_back(d); }, [] { return 1700000000; }};
};

TEST(CheckPrepareArgs, ChecksInOrderAndSettlesNames) {
    struct Case {
        const char* voice;
        double speed;
        const char* text;
        const char* error;  // "" when accepted
    };
    // The first case is wrong in all three fields but reports the voice, which shows voice comes
    // first, then speed, then text. NaN speed is refused; 0.7 and 1.5 are accepted, so both bounds
    // are inclusive.
    const Case cases[] = {
        {" \u3000", 2.0, "", "请选择音色"},  // the voice is checked first
        {"v", 2.0, "", "语速需在 0.7 ~ 1.5 之间"},
        {"v", 0.69, "好。", "语速需在 0.7 ~ 1.5 之间"},
        {"v", 1.51, "好。", "语速需在 0.7 ~ 1.5 之间"},
        {"v", std::nan(""), "好。", "语速需在 0.7 ~ 1.5 之间"},
        {"v", 0.7, " \n\u3000", "文本为空"},
        {"v", 0.7, "好。", ""},
        {"v", 1.5, "好。", ""},
    };
    for (const auto& c : cases) {
        auto job = check_prepare_args({c.text, c.voice, c.speed, std::nullopt});
        if (*c.error) {
            ASSERT_FALSE(job) << c.voice << " " << c.speed;
            EXPECT_EQ(job.error(), c.error);
        } else {
            EXPECT_TRUE(job) << c.speed;
        }
    }

    // ASCII and full-width spaces, tabs and newlines are trimmed from the voice and the source
    // name. The text stays one sentence.
    auto job = check_prepare_args({"甲。乙。", "\u3000 voice-1 \t", 1.0, " \u3000书.txt\n"});
    ASSERT_TRUE(job);
    EXPECT_EQ(job->voice_id, "voice-1");
    EXPECT_EQ(job->source_name, "书.txt");
    EXPECT_TRUE(is_valid_batch_id(job->batch_id));
    EXPECT_EQ(job->sentences, std::vector<std::string>{"甲。乙。"});
    // A missing or blank source name becomes "手动输入".
    for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>(" \u3000")}) {
        EXPECT_EQ(check_prepare_args({"a", "v", 1.0, blank})->source_name, "手动输入");
    }
}

TEST_F(PrepareTasksTest, WritesRowsSendsEventsAndAnswersTheBatch) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    // One sentence is long and one short; both become tasks with seqs 1 and 2.
    auto result = prepare_tasks_job(job_of({"第一句足够长，超过十五个字符了。", "第二句！"}, id), app_, hooks_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->batch.id, id);
    EXPECT_EQ(result->batch.task_count, 2);
    EXPECT_EQ(result->batch.status, "pending");
    ASSERT_EQ(result->tasks.size(), 2u);

    // Task ids are expected to be consecutive, so the second row is first_id + 1.
    const std::int64_t first_id = result->tasks[0].id;
    const std::string task1 = "{\"id\":" + std::to_string(first_id) + ",\"batchId\":\"" + id +
                              "\",\"seq\":1,\"text\":\"第一句足够长，超过十五个字符了。\",\"voiceId\":\"v1\",\"speed\":1.0,"
                              "\"status\":\"pending\",\"audioPath\":null,\"message\":\"待生成\",\"asyncTaskId\":null}";
    const std::string task2 = "{\"id\":" + std::to_string(first_id + 1) + ",\"batchId\":\"" + id +
                              "\",\"seq\":2,\"text\":\"第二句！\",\"voiceId\":\"v1\",\"speed\":1.0,"
                              "\"status\":\"pending\",\"audioPath\":null,\"message\":\"待生成\",\"asyncTaskId\":null}";
    // The head begins with "{"; substr(1) drops it so the fields splice in after the phase.
    const std::string head = "{\"batchId\":\"" + id + "\",\"sourceName\":\"书.txt\",\"voiceId\":\"v1\",\"speed\":1.0,";
    // The events are a start at current 0, one task event per row carrying the row's JSON, then a
    // done event with the task count.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"prepare-progress", "{\"phase\":\"start\"," + head.substr(1) +
                                 "\"current\":0,\"total\":2,\"task\":null,\"message\":\"开始拆分，共 2 句\"}"},
        {"prepare-progress", "{\"phase\":\"task\"," + head.substr(1) + "\"current\":1,\"total\":2,\"task\":" + task1 +
                                 ",\"message\":\"已拆分 1/2\"}"},
        {"prepare-progress", "{\"phase\":\"task\"," + head.substr(1) + "\"current\":2,\"total\":2,\"task\":" + task2 +
                                 ",\"message\":\"已拆分 2/2\"}"},
        {"prepare-progress", "{\"phase\":\"done\"," + head.substr(1) +
                                 "\"current\":2,\"total\":2,\"task\":null,\"message\":\"已创建 2 个任务（按句末标点拆分）\"}"},
    };
    EXPECT_EQ(sink_->events(), expected);
    EXPECT_EQ(to_json(result->tasks), "[" + task1 + "," + task2 + "]");

    // the rows: one time stamp for everything, tasks pending with their message
    EXPECT_EQ(count("SELECT COUNT(*) FROM batches WHERE created_at = 1700000000 AND merged_path IS NULL"
                    " AND status = 'pending' AND source_name = '书.txt' AND speed = 1.0"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE created_at = 1700000000 AND updated_at = 1700000000"
                    " AND status = 'pending' AND message = '待生成' AND audio_path IS NULL"),
              2);
    auto db = app_.state->db->lock();
    // Listing the tasks back from the database must give the same JSON as the job's answer.
    auto listed = list_batch_tasks(**db, id);
    ASSERT_TRUE(listed);
    EXPECT_EQ(to_json(*listed), to_json(result->tasks));
}

TEST_F(PrepareTasksTest, PacingFollowsTheBatchSize) {
    using std::chrono::milliseconds;
    // 30 sentences give 30 pauses of 12 ms, but 31 give only 10 pauses of 8 ms.
    ASSERT_TRUE(prepare_tasks_job(job_of(sentences(30)), app_, hooks_));
    EXPECT_EQ(pauses_, std::vector<milliseconds>(30, milliseconds(12)));
    pauses_.clear();
    ASSERT_TRUE(prepare_tasks_job(job_of(sentences(31)), app_, hooks_));
    EXPECT_EQ(pauses_, std::vector<milliseconds>(10, milliseconds(8)));
}

TEST_F(PrepareTasksTest, AFailureHalfWayKeepsWhatWasWritten) {
    // The trigger aborts the insert of seq 3, so the batch row and tasks 1 and 2 stay written.
    exec("CREATE TRIGGER refuse_third BEFORE INSERT ON tasks WHEN NEW.seq = 3"
         " BEGIN SELECT RAISE(ABORT, 'third task refused'); END;");
    const std::string id = new_batch_id();
    auto result = prepare_tasks_job(job_of(sentences(5), id), app_, hooks_);
    ASSERT_FALSE(result);
    // The job returns the database's own error text.
    EXPECT_EQ(result.error(), "third task refused");
    EXPECT_EQ(count("SELECT COUNT(*) FROM batches"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tasks"), 2);
    const auto events = sink_->events();
    // Three events arrive, a start and two tasks, with no done event.
    ASSERT_EQ(events.size(), 3u);  // start and two tasks, no done
    EXPECT_NE(events[0].second.find("\"phase\":\"start\""), std::string::npos);
    EXPECT_NE(events[2].second.find("\"phase\":\"task\""), std::string::npos);
}

TEST_F(PrepareTasksTest, DatabaseAndLockFailuresWriteNothing) {
    // The error names batches, so the batch insert is attempted before any task insert.
    exec("DROP TABLE tasks; DROP TABLE batches;");
    auto result = prepare_tasks_job(job_of(sentences(2)), app_, hooks_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no such table: batches");

    // The guard is destroyed while the exception unwinds, which poisons the mutex; the next lock
    // fails with the poisoned message.
    try {
        auto guard = app_.state->db->lock();
        throw std::runtime_error("a holder crashed");
    } catch (const std::runtime_error&) {
    }
    result = prepare_tasks_job(job_of(sentences(2)), app_, hooks_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "poisoned lock: another task failed inside");
    // Neither failure sends any event.
    EXPECT_TRUE(sink_->events().empty());
}

TEST_F(PrepareTasksTest, OverlappingCallsDoNotInterleave) {
    // Sleeping 1 ms at every pause widens the window for the two jobs to interleave. The clock
    // hook is null.
    PrepareHooks slow{[](std::chrono::milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); },
                      nullptr};
    const std::string a = new_batch_id(), b = new_batch_id();
    std::thread first([&] { EXPECT_TRUE(prepare_tasks_job(job_of(sentences(20), a), app_, slow)); });
    std::thread second([&] { EXPECT_TRUE(prepare_tasks_job(job_of(sentences(20), b), app_, slow)); });
    first.join();
    second.join();

    // events of one batch form one unbroken run
    const auto events = sink_->events();
    // Each 20-sentence job sends 22 events: a start, 20 tasks and a done.
    ASSERT_EQ(events.size(), 2u * 22u);
    int switches = 0;
    // Counts the places where an event belongs to a different batch than the one before. Exactly
    // one switch means all events of one batch came before all events of the other.
    for (std::size_t k = 1; k < events.size(); ++k) {
        const bool same = events[k].second.find(a) != std::string::npos;
        const bool before = events[k - 1].second.find(a) != std::string::npos;
        switches += same != before;
    }
    EXPECT_EQ(switches, 1);
    // and so do their task rows
    const auto range = [&](const std::string& id, const char* fn) {
        return count(std::string("SELECT ") + fn + "(id) FROM tasks WHERE batch_id = '" + id + "'");
    };
    // The id ranges of the two batches must not overlap.
    EXPECT_TRUE(range(a, "MAX") < range(b, "MIN") || range(b, "MAX") < range(a, "MIN"));
}

TEST_F(PrepareTasksTest, CommandRunsTheJobOnABlockingThread) {
    // The wrapper checks the arguments first, so " v9 " is trimmed and the blank source becomes
    // "手动输入". The whole text still makes one task, as the expected single event and row show.
    auto result = prepare_tasks(app_, {"甲。乙。丙。", " v9 ", 1.2, std::nullopt});
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(is_valid_batch_id(result->batch.id));
    EXPECT_EQ(result->batch.source_name, "手动输入");
    EXPECT_EQ(result->batch.voice_id, "v9");
    EXPECT_EQ(result->batch.speed, 1.2);
    ASSERT_EQ(result->tasks.size(), 1u);
    EXPECT_EQ(result->tasks[0].text, "甲。乙。丙。");
    const auto events = sink_->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_NE(events[0].second.find("\"current\":0,\"total\":1,\"task\":null,\"message\":\"开始拆分，共 1 句\""),
              std::string::npos);
    EXPECT_NE(events[1].second.find("\"current\":1,\"total\":1,\"task\":{"), std::string::npos);
    EXPECT_NE(events[2].second.find("\"message\":\"已创建 1 个任务（按句末标点拆分）\""), std::string::npos);

    // A refused call writes no batch; the one row counted comes from the first call.
    auto refused = prepare_tasks(app_, {"好。", "", 1.0, std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "请选择音色");
    EXPECT_EQ(count("SELECT COUNT(*) FROM batches"), 1);
}

}  // namespace
}  // namespace tavro
