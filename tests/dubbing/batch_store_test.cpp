/*
 * Exercises the batch store against a real SQLite task database created in a temporary folder:
 * listing a batch's tasks, reading a batch along with its task count, finding the latest batch,
 * strict typing of the columns that are read, and guarded task-row writes, together with batch
 * timestamps and batch ids. The fixture opens the file and applies the schema before each test.
 * exec seeds or damages rows with raw SQL, and scalar_text reads back what the store wrote, so
 * each test sees only what it inserted itself.
 */
#include "dubbing/batch_store.hpp"

#include <gtest/gtest.h>

#include "dubbing/batch_id.hpp"
#include "task_status_words.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

class BatchStoreTest : public testing::Test {
protected:
    void SetUp() override {
        // db_ is filled only after the open succeeds; a failed ASSERT in SetUp stops the test
        // before it uses the database.
        auto opened = Database::open(dir_ / "tavrotts_tasks.db");
        ASSERT_TRUE(opened) << opened.error().message();
        db_.emplace(std::move(*opened));
        ASSERT_TRUE(db_->apply_schema());
    }
    void exec(const std::string& sql) {
        auto done = db_->exec(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error().message();
    }
    // Returns the first column of the first row as text, or the string "NULL" for an SQL null. It
    // uses EXPECT rather than ASSERT because gtest's ASSERT macros can be used only in functions
    // returning void.
    std::string scalar_text(const std::string& sql) {
        auto statement = db_->prepare(sql);
        EXPECT_TRUE(statement);
        auto row = statement->step();
        EXPECT_TRUE(row && *row);
        return statement->is_null(0) ? "NULL" : statement->column_text(0);
    }

    test::TempDir dir_;
    std::optional<Database> db_;
};

TEST_F(BatchStoreTest, UnknownIdsAndAnEmptyDatabase) {
    // An unknown batch id lists as an empty vector rather than an error, while get_batch_item
    // fails with the no-rows message; on an empty database latest_batch_id succeeds and returns
    // nullopt.
    auto tasks = list_batch_tasks(*db_, "nope");
    ASSERT_TRUE(tasks) << tasks.error().message();
    EXPECT_TRUE(tasks->empty());
    auto batch = get_batch_item(*db_, "nope");
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message(), "Query returned no rows");
    auto latest = latest_batch_id(*db_);
    ASSERT_TRUE(latest);
    EXPECT_EQ(*latest, std::nullopt);
}

TEST_F(BatchStoreTest, ReadsBatchesAndTasksAndAddsTheAsyncIdColumnOnce) {
    // Batch rows are inserted positionally: id, source name, voice, speed, merged path, status and
    // created_at.
    exec("INSERT INTO batches VALUES ('b1', '书.txt', 'v1', 1.25, NULL, 'pending', 100);"
         "INSERT INTO batches VALUES ('b2', '手动输入', 'v2', 1, '/out/b2/merged.wav', 'done', 200);"
         "INSERT INTO batches VALUES ('b0', 'old', 'v0', 1.0, NULL, 'failed', 50);"
         "INSERT INTO tasks (batch_id, seq, text, voice_id, speed, status, audio_path, message, created_at, updated_at)"
         " VALUES ('b1', 2, '第二句。', 'v1', 1.25, 'done', '/a/0002.wav', '已完成', 100, 100),"
         "        ('b1', 1, '第一句。', 'v1', 1.25, 'pending', NULL, '待生成', 100, 100);");

    // the schema has no async_task_id: the first listing adds it, later ones
    // ignore the duplicate-column failure
    for (int round = 0; round < 2; ++round) {
        // The tasks come back ordered by seq, even though the row with seq 2 was inserted first.
        auto tasks = list_batch_tasks(*db_, "b1");
        ASSERT_TRUE(tasks) << tasks.error().message();
        ASSERT_EQ(tasks->size(), 2u);
        const TaskItem& first = (*tasks)[0];
        EXPECT_EQ(first.seq, 1);
        EXPECT_EQ(first.batch_id, "b1");
        EXPECT_EQ(first.text, "第一句。");
        EXPECT_EQ(first.voice_id, "v1");
        EXPECT_EQ(first.speed, 1.25);
        EXPECT_EQ(first.status, "pending");
        EXPECT_EQ(first.audio_path, std::nullopt);
        EXPECT_EQ(first.message, "待生成");
        EXPECT_EQ(first.async_task_id, std::nullopt);
        EXPECT_EQ((*tasks)[1].audio_path, "/a/0002.wav");
    }

    auto b1 = get_batch_item(*db_, "b1");
    ASSERT_TRUE(b1) << b1.error().message();
    EXPECT_EQ(b1->source_name, "书.txt");
    // task_count is the number of the batch's tasks: 2 for b1 and 0 for b2. b2's integer speed of
    // 1 reads as 1.0.
    EXPECT_EQ(b1->task_count, 2);
    EXPECT_EQ(b1->merged_path, std::nullopt);
    auto b2 = get_batch_item(*db_, "b2");
    ASSERT_TRUE(b2) << b2.error().message();
    EXPECT_EQ(b2->task_count, 0);
    EXPECT_EQ(b2->speed, 1.0);
    EXPECT_EQ(b2->merged_path, "/out/b2/merged.wav");
    EXPECT_EQ(b2->status, "done");

    // the one inserted last, whatever its created_at says
    EXPECT_EQ(latest_batch_id(*db_).value(), "b0");
}

TEST_F(BatchStoreTest, ColumnTypesAreStrict) {
    // a legacy table without declared types keeps what was stored as it was
    exec("DROP TABLE tasks; CREATE TABLE tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, batch_id, seq, text,"
         " voice_id, speed, status, audio_path, message, created_at, updated_at);"
         "INSERT INTO batches VALUES ('b', 's', 'v', 1.0, NULL, 'pending', 1);"
         "INSERT INTO tasks (batch_id, seq, text, voice_id, speed, status, audio_path, message, created_at, updated_at)"
         " VALUES ('b', 1, 't', 'v', 1, 'pending', NULL, 'm', 1, 1);");
    auto tasks = list_batch_tasks(*db_, "b");
    ASSERT_TRUE(tasks) << tasks.error().message();
    ASSERT_EQ(tasks->size(), 1u);
    EXPECT_EQ((*tasks)[0].speed, 1.0);  // an INTEGER speed reads as a double

    // Each update puts a value of the wrong storage class into one column, and the listing must
    // fail naming that class, the column index and the column name.
    const std::pair<const char*, const char*> bad[] = {
        {"UPDATE tasks SET seq = 'abc'", "Invalid column type Text at index: 2, name: seq"},
        {"UPDATE tasks SET speed = 'fast'", "Invalid column type Text at index: 5, name: speed"},
        {"UPDATE tasks SET audio_path = 7", "Invalid column type Integer at index: 7, name: audio_path"},
        {"UPDATE tasks SET message = NULL", "Invalid column type Null at index: 8, name: message"},
        {"UPDATE tasks SET text = x'00'", "Invalid column type Blob at index: 3, name: text"},
    };
    for (const auto& [update, message] : bad) {
        // The savepoint is rolled back after each case, so every case starts from the single valid
        // row.
        exec("SAVEPOINT s; " + std::string(update));
        auto listed = list_batch_tasks(*db_, "b");
        ASSERT_FALSE(listed) << update;
        EXPECT_EQ(listed.error().message(), message);
        exec("ROLLBACK TO s; RELEASE s");
    }

    exec("UPDATE batches SET merged_path = x'01'");  // TEXT affinity would turn a number into text
    auto batch = get_batch_item(*db_, "b");
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message(), "Invalid column type Blob at index: 4, name: merged_path");
}

TEST_F(BatchStoreTest, RowUpdates) {
    exec("INSERT INTO batches VALUES ('b', 's', 'v', 1.0, NULL, 'pending', 1);"
         "INSERT INTO tasks (id, batch_id, seq, text, voice_id, speed, status, audio_path, message, created_at, updated_at)"
         " VALUES (7, 'b', 1, 't', 'v', 1.0, 'done', '/old.wav', '已完成', 1, 1);");
    ASSERT_TRUE(list_batch_tasks(*db_, "b"));  // adds async_task_id

    const std::optional<std::string> none;
    const std::optional<std::string> new_path = "/new.wav";
    const std::optional<std::string> job = "job-1";
    const std::optional<std::string> other_job = "job-2";
    // Writes task 7 with the given fields: the status, message, optional new path, what to do with
    // the service id, the new id, and a guard id the row must hold for the write to apply.
    const auto row = [&](TaskStatus status, std::string_view message, const std::optional<std::string>& audio,
                         ServiceId id, const std::optional<std::string>& new_id,
                         const std::optional<std::string>& guard, std::int64_t at) {
        return write_task_row(*db_, 7,
                              {.status = status, .message = message, .audio_path = audio, .service_id = id,
                               .new_service_id = new_id, .only_if_service_id = guard, .updated_at = at});
    };
    // Joins status, message, path, service id (none when null) and updated_at into one string, so
    // a single comparison checks the whole row.
    const auto stored = [&] {
        return scalar_text("SELECT status || '|' || message || '|' || audio_path || '|' || "
                           "COALESCE(async_task_id, 'none') || '|' || updated_at FROM tasks");
    };
    // without a path the stored path stays; the id is stored with the status
    ASSERT_TRUE(row(TaskStatus::queued, task_message::kQueued, none, ServiceId::store, job, none, 500));
    EXPECT_EQ(stored(), "queued|排队中|/old.wav|job-1|500");
    // kept
    ASSERT_TRUE(row(TaskStatus::processing, "执行中", none, ServiceId::keep, none, none, 550));
    EXPECT_EQ(stored(), "processing|执行中|/old.wav|job-1|550");
    // a guard naming another id writes nothing
    ASSERT_TRUE(row(TaskStatus::failed, "x", none, ServiceId::drop, none, other_job, 560));
    EXPECT_EQ(stored(), "processing|执行中|/old.wav|job-1|550");
    // done with its path, the id dropped, under the right guard
    ASSERT_TRUE(row(TaskStatus::done, task_message::kDone, new_path, ServiceId::drop, none, job, 600));
    EXPECT_EQ(stored(), "done|已完成|/new.wav|none|600");

    // ids that no longer exist change nothing and succeed
    ASSERT_TRUE(write_task_row(*db_, 99,
                               {.status = TaskStatus::failed, .message = "x", .audio_path = none,
                                .service_id = ServiceId::store, .new_service_id = job,
                                .only_if_service_id = none, .updated_at = 1}));
    EXPECT_EQ(scalar_text("SELECT COUNT(*) FROM tasks"), "1");
}

// Conversion truncates toward zero, so 5999 ms gives 5, and a time before the epoch clamps to 0;
// the current time must lie past a fixed point already in the past.
TEST(BatchTime, UnixSecondsAreNeverNegative) {
    using namespace std::chrono;
    EXPECT_EQ(unix_seconds(system_clock::time_point{}), 0);
    EXPECT_EQ(unix_seconds(system_clock::time_point{} + milliseconds(5999)), 5);
    EXPECT_EQ(unix_seconds(system_clock::time_point{} - hours(24)), 0);
    EXPECT_GT(now_unix_seconds(), 1'700'000'000);
}

TEST(BatchId, RandomV4InTheSimpleForm) {
    const std::string a = new_batch_id(), b = new_batch_id();
    EXPECT_NE(a, b);
    for (const auto& id : {a, b}) {
        EXPECT_TRUE(is_valid_batch_id(id)) << id;
        // The ids are 32 lowercase hex characters without hyphens, with the version digit at index
        // 12 and the variant digit at index 16.
        EXPECT_EQ(id[12], '4');                               // version 4
        EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);  // RFC 4122 variant
    }
    // Refused: empty, a path, uppercase hex, 31 or 33 characters, and a hyphen in place of a hex
    // digit.
    for (const char* bad : {"", "../../etc", "0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcde",
                            "0123456789abcdef0123456789abcdef0", "0123456789abcdef-123456789abcdef"}) {
        EXPECT_FALSE(is_valid_batch_id(bad)) << bad;
    }
}

}  // namespace
}  // namespace tavro
