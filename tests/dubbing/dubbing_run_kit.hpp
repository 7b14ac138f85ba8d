/*
 * Builds one self-contained fixture per synthesis-run test. The constructor opens and migrates a
 * task database, creates the output folder, and wires both into an AppHandle whose events go to a
 * RecordingSink. It also fills RunSeams with closures that capture this, so the kit must outlive
 * any run that uses its seams. seed_batch writes the starting rows; task_rows, batch_row and
 * updated_at read the results back, each taking the database lock.
 */
#pragma once
// What the synthesis-run tests share: a real task database in a temporary
// folder, an output folder, an event recorder, a log recorder, the fake
// speech service with queued tasks, and run seams that never really sleep:
// their clock moves by the pauses the run asks for, so the run's time is
// counted in cycles, whatever the machine's load.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/app_state.hpp"
#include "core/database.hpp"
#include "core/logging.hpp"
#include "dubbing/batch_store.hpp"
#include "dubbing/run_context.hpp"
#include "task_status_words.hpp"
#include "support/fake_service.hpp"
#include "support/fake_tts_tasks.hpp"
#include "support/log_capture.hpp"
#include "support/recording_sink.hpp"
#include "support/test_support.hpp"

namespace tavro::test {

// Defaults describe a fresh pending task. audio_path and async_task_id are optional for tasks that
// have no audio file yet or were never submitted.
struct SeedTask {
    std::string text;
    std::string status = "pending";
    std::optional<std::string> audio_path;
    std::string message = "待生成";
    std::optional<std::string> async_task_id;
};

class RunKit {
public:
    // tasks is built from service, which works because service is declared before tasks. Failures
    // throw, since a constructor cannot return an error.
    RunKit() : tasks(service) {
        auto opened = Database::open(dir / "tavrotts_tasks.db");
        if (!opened) throw std::runtime_error(opened.error().message());
        if (!opened->apply_schema()) throw std::runtime_error("schema");
        opened->add_async_task_id_column();
        auto state = std::make_shared<AppState>();
        state->output_dir = dir.path() / "tts_output";
        std::filesystem::create_directories(state->output_dir);
        // The database is shared behind a PoisonableMutex; every helper below takes its lock
        // before using it.
        state->db = std::make_shared<PoisonableMutex<Database>>(std::move(*opened));
        app.state = state;
        app.events = sink;
        // Pauses are only recorded: each adds to slept_ms, which the clock seam reads. Two pauses
        // of 500 ms put the clock exactly 1 s past its epoch, however long the test really took.
        seams.sleep = [this](std::chrono::milliseconds pause) {
            std::lock_guard lock(sleeps_mutex);
            sleeps.push_back(pause);
            slept_ms += pause.count();
        };
        seams.clock = [this] { return std::chrono::steady_clock::time_point(run_time()); };
        // Each call returns the next integer after 100 (101, 102, …), so every timestamp a run
        // writes is distinct and differs from the seeded value 1.
        seams.now = [this] { return ++clock; };
        seams.http = HttpProfile{std::chrono::seconds(10), false};
        // Returns the ffmpeg member, so a test can set it to nullopt before a run to change what
        // the run finds.
        seams.find_ffmpeg = [this]() -> std::optional<std::filesystem::path> { return ffmpeg; };
    }

    AppState& state() { return *app.state; }
    const std::filesystem::path& output_dir() { return app.state->output_dir; }
    std::string endpoint() const { return service.url("/tts"); }

    RunParams params(const std::string& batch_id, bool async_mode, std::uint32_t concurrency = 3) {
        return run_params_for(app, batch_id, endpoint(), async_mode, concurrency);
    }

    // A batch with these tasks (seq 1, 2, ...); returns its id.
    std::string seed_batch(const std::vector<SeedTask>& seeds, std::string id = "0123456789abcdef0123456789abcdef",
                           std::int64_t created_at = 1000) {
        // The lock is held for the whole insert, batch row and task rows together.
        auto db = state().db->lock();
        auto batch = (*db)->prepare(
            "INSERT INTO batches (id, source_name, voice_id, speed, merged_path, status, created_at) "
            "VALUES (?1, '手动输入', 'v1', 1.0, NULL, 'pending', ?2)");
        batch->bind(1, std::string_view(id)).bind(2, created_at);
        if (!batch->run()) throw std::runtime_error("batch insert");
        // seq runs 1, 2, … in the order of seeds.
        std::int64_t seq = 0;
        for (const SeedTask& seed : seeds) {
            auto task = (*db)->prepare(
                "INSERT INTO tasks (batch_id, seq, text, voice_id, speed, status, audio_path, message, created_at, "
                "updated_at, async_task_id) VALUES (?1, ?2, ?3, 'v1', 1.0, ?4, ?5, ?6, 1, 1, ?7)");
            task->bind(1, std::string_view(id)).bind(2, ++seq).bind(3, std::string_view(seed.text)).bind(4, std::string_view(seed.status)).bind(5, seed.audio_path);
            task->bind(6, std::string_view(seed.message)).bind(7, seed.async_task_id);
            if (!task->run()) throw std::runtime_error("task insert");
        }
        return id;
    }

    std::vector<TaskItem> task_rows(const std::string& batch_id) {
        auto db = state().db->lock();
        return *list_batch_tasks(**db, batch_id);
    }
    BatchItem batch_row(const std::string& batch_id) {
        auto db = state().db->lock();
        return *get_batch_item(**db, batch_id);
    }
    // Seeded rows carry updated_at 1, so any other value shows the row was rewritten.
    std::int64_t updated_at(std::int64_t task_id) {
        auto db = state().db->lock();
        auto st = (*db)->prepare("SELECT updated_at FROM tasks WHERE id = ?1");
        st->bind(1, task_id);
        (void)st->step();
        return st->column_int(0);
    }
    // The pauses the run has asked for so far.
    std::chrono::milliseconds run_time() const { return std::chrono::milliseconds(slept_ms.load()); }
    // Returns a copy under the lock, because the sleep seam may append from run threads at the
    // same time.
    std::vector<std::chrono::milliseconds> pauses() {
        std::lock_guard lock(sleeps_mutex);
        return sleeps;
    }

    TempDir dir;
    FakeService service;
    FakeTtsTasks tasks;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AppHandle app;
    RunSeams seams;
    std::optional<std::filesystem::path> ffmpeg = std::filesystem::path("/usr/bin/ffmpeg");
    // Starts at 100, so the first timestamp handed out is 101.
    std::atomic<std::int64_t> clock{100};
    std::mutex sleeps_mutex;
    std::vector<std::chrono::milliseconds> sleeps;
    std::atomic<std::int64_t> slept_ms{0};
};

}  // namespace tavro::test
