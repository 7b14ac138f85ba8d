// Memory of large audio answers: a batch preview of 10 voices at 10 workers
// against a service answering 500 MiB WAVs (with a declared length, and
// chunked without one), and one synthesis against an answer that never ends.
// Prints the process's peak resident memory above its level before the run
// (VmHWM, reset through /proc/self/clear_refs before each case), what the
// run left in preview_cache, and the wall time. The scripted service runs in
// this process; it makes its answers while sending them, 64 KiB at a time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "batch_preview_kit.hpp"
#include "core/speech_service.hpp"
#include "support/fake_service.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavro::test::FakeReply;

constexpr std::uint64_t kAnswerBytes = std::uint64_t{500} << 20;
constexpr int kVoices = 10;

// A line of /proc/self/status in kB ("VmHWM", "VmRSS").
double status_mb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return 0;
}

// Starts a new peak: VmHWM falls back to the current resident size.
double reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_mb("VmRSS");
}

double folder_mb(const fs::path& folder) {
    std::error_code ec;
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec)) bytes += entry.file_size(ec);
    }
    return static_cast<double>(bytes) / (1 << 20);
}

FakeReply streamed(std::uint64_t bytes, bool declared) {
    FakeReply reply = FakeReply::wav("");
    reply.stream = FakeReply::Stream{bytes, declared};
    return reply;
}

void BM_BatchPreview10Voices500MiB(benchmark::State& state) {
    const bool declared = state.range(0) != 0;
    tavro::test::FakeService service;
    service.reply("POST", "/tts", streamed(kAnswerBytes, declared));
    tavro::bench::PreviewBench bench;
    std::vector<std::string> ids;
    for (int i = 1; i <= kVoices; ++i) ids.push_back(fmt::format("voice-{:02}", i));

    double before = 0, peak = 0, cached = 0;
    for (auto _ : state) {
        fs::remove_all(bench.output_dir());
        const tavro::BatchPreviewRun run = bench.run_of(service.url("/tts"), ids, kVoices);
        before = reset_peak();
        const auto start = Clock::now();
        const auto result = tavro::run_batch_preview(bench.app, run);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        peak = status_mb("VmHWM");
        cached = folder_mb(bench.output_dir() / "preview_cache");
        fs::remove_all(bench.output_dir());
        if (!result) {
            state.SkipWithError(result.error().message().c_str());
            return;
        }
    }
    state.counters["rss_before_MB"] = before;
    state.counters["peak_growth_MB"] = peak - before;
    state.counters["preview_cache_MB"] = cached;
}

void BM_EndlessChunkedAnswer(benchmark::State& state) {
    tavro::test::FakeService service;
    service.reply("POST", "/tts", streamed(FakeReply::kEndless, false));
    tavro::test::TempDir dir;
    const tavro::HttpClient client(tavro::http_profiles::synthesis);
    double before = 0, peak = 0;
    bool refused = false;
    for (auto _ : state) {
        before = reset_peak();
        const auto start = Clock::now();
        const auto written =
            tavro::synthesize_to_file(client, service.url("/tts"), "一句。", "v", 1.0, dir / "a.wav", {});
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        peak = status_mb("VmHWM");
        refused = !written;
    }
    state.counters["rss_before_MB"] = before;
    state.counters["peak_growth_MB"] = peak - before;
    state.counters["refused_at_cap"] = refused ? 1 : 0;
}

BENCHMARK(BM_BatchPreview10Voices500MiB)
    ->ArgName("declared_length")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_EndlessChunkedAnswer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
