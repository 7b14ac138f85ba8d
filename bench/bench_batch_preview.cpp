// Batch preview of 50 voices against the stand-in speech service with a fixed
// synthesis latency (500 ms) at 1, 5 and 10 workers. Prints the wall time as
// a share of the ideal (voices x latency / workers) and how often the most
// requested voice was asked for (1 means no voice was requested twice).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "batch_preview_kit.hpp"
#include "core/database.hpp"
#include "core/http_client.hpp"
#include "support/standin_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kVoices = 50;
constexpr double kLatencySeconds = 0.5;

// A 44-byte header slot followed by 3200 zero bytes; only "RIFF" at offset 0 and "WAVEfmt " at
// offset 8 are written, and every other byte stays zero.
std::string tiny_wav() {
    std::string wav(44 + 3200, '\0');
    wav.replace(0, 4, "RIFF");
    wav.replace(8, 8, "WAVEfmt ");
    return wav;
}

// The stand-in's synthesis counts by voice.
std::map<std::string, long> synthesis_counts(const tavro::HttpClient& client, const std::string& base) {
    std::map<std::string, long> counts;
    // If the query fails the map comes back empty, so the busiest-voice figure reads 0.
    auto answer = client.send({tavro::HttpMethod::get, base + "/_standin/stats", {}});
    if (!answer) return counts;
    const auto stats = nlohmann::json::parse(answer->body);
    for (const auto& [voice, n] : stats["synthesis_by_voice"].items()) counts[voice] = n.get<long>();
    return counts;
}

void BM_BatchPreview50Voices(benchmark::State& state) {
    // Takes 1, 5 or 10 from the Arg list at registration.
    const auto workers = static_cast<std::uint32_t>(state.range(0));
    tavro::test::StandinProcess standin({{}, {"--tts-delay-ms", "500", "--quiet"}});
    const tavro::HttpClient client(tavro::http_profiles::voice_list);
    std::vector<std::string> ids;
    for (int i = 1; i <= kVoices; ++i) {
        const std::string id = fmt::format("bench-{:02}", i);
        auto trained = client.send({tavro::HttpMethod::post, standin.url("/voices"),
                                    {tavro::HttpPart::text("voice_id", id),
                                     tavro::HttpPart::file("ref_audio", "ref.wav", tiny_wav(), "audio/wav")}});
        if (!trained || trained->status != 200) {
            state.SkipWithError("the stand-in refused a voice");
            return;
        }
        ids.push_back(id);
    }

    tavro::bench::PreviewBench bench;

    double fraction = 0;
    for (auto _ : state) {
        // Each iteration starts with no output folder, so nothing from an earlier iteration is on
        // disk.
        fs::remove_all(bench.output_dir());
        const tavro::BatchPreviewRun run = bench.run_of(standin.url("/tts"), ids, workers);
        const auto start = Clock::now();
        const auto result = tavro::run_batch_preview(bench.app, run);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        if (!result) {
            state.SkipWithError(result.error().message().c_str());
            return;
        }
        // The iteration time is recorded only for a run that succeeded.
        state.SetIterationTime(wall);
        // Ideal time over real time: 50 voices × 0.5 s / 5 workers = 5 s ideal; a 6.25 s run gives
        // 0.8, shown as 80%.
        fraction = kVoices * kLatencySeconds / workers / wall;
    }
    long most = 0;
    for (const auto& [voice, n] : synthesis_counts(client, standin.base_url())) most = std::max(most, n);
    state.counters["share_of_ideal_pct"] = fraction * 100;
    state.counters["requests_of_busiest_voice_per_run"] =
        static_cast<double>(most) / static_cast<double>(state.iterations());
    state.counters["events"] = static_cast<double>(bench.sink->events.load()) / static_cast<double>(state.iterations());
}

// One iteration per worker count, timed by the manually set wall time.
BENCHMARK(BM_BatchPreview50Voices)->Arg(1)->Arg(5)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
