// Cost of preparing a 10,000-sentence batch on a real database file: the
// job's own work per task (pauses skipped), and the whole job with its real
// pacing pauses compared against their floor (8 ms after every third task).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/app_state.hpp"
#include "dubbing/batch_id.hpp"
#include "dubbing/prepare_tasks.hpp"

namespace {

// Times prepare_tasks_job on a 10,000-sentence job, run against a database created in a fresh
// temporary folder for each benchmark. Each benchmark builds one Fixture. In every iteration it
// rebuilds the job outside the timed region, then times a single job call with steady_clock. The
// first benchmark passes hooks whose pause does nothing. The second keeps the default pacing and
// reports how far the time runs above the pause floor.
constexpr std::size_t kSentences = 10'000;

struct Fixture {
    std::filesystem::path dir;
    tavro::AppHandle app;

    Fixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavro-bench-XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside the string's own buffer, so the same string then
        // holds the directory name. Any failure aborts, since no benchmark can run without the
        // folder and schema.
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        auto db = tavro::Database::open(dir / "tavrotts_tasks.db");
        if (!db || !db->apply_schema()) std::abort();
        // The state object must exist before the database is stored through it.
        app.state = std::make_shared<tavro::AppState>();
        app.state->db = std::make_shared<tavro::PoisonableMutex<tavro::Database>>(std::move(*db));
    }
    ~Fixture() {
        std::error_code ec;
        // The error_code overload keeps a cleanup failure from throwing out of the destructor.
        std::filesystem::remove_all(dir, ec);
    }
};

tavro::PrepareJob job() {
    // Each call asks for a new batch id, so no two iterations share one.
    tavro::PrepareJob j{tavro::new_batch_id(), "bench", "voice", 1.0, {}};
    for (std::size_t k = 0; k < kSentences; ++k) j.sentences.push_back("这是用于测量准备批次耗时的一句足够长的句子。");
    return j;
}

void BM_Prepare10kWithoutPauses(benchmark::State& state) {
    Fixture fixture;
    // The pause callback ignores its duration, so only the job's own work is timed.
    const tavro::PrepareHooks no_pauses{[](std::chrono::milliseconds) {}, nullptr};
    for (auto _ : state) {
        state.PauseTiming();
        const auto j = job();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!tavro::prepare_tasks_job(j, fixture.app, no_pauses)) state.SkipWithError("job failed");
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // wall time: each autocommit insert waits for its journal sync
        state.counters["wall_ms_per_task"] = ms / static_cast<double>(kSentences);
    }
}

void BM_Prepare10kWithPacing(benchmark::State& state) {
    Fixture fixture;
    // kSentences / 3 is integer division: 10,000 / 3 = 3,333 pauses, and 3,333 × 8 ms = 26,664 ms.
    const double floor_ms = static_cast<double>(kSentences / 3) * 8.0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto j = job();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!tavro::prepare_tasks_job(j, fixture.app)) state.SkipWithError("job failed");
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.counters["pacing_floor_ms"] = floor_ms;
        state.counters["over_floor_ms_per_task"] = (ms - floor_ms) / static_cast<double>(kSentences);
    }
}

BENCHMARK(BM_Prepare10kWithoutPauses)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Prepare10kWithPacing)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
