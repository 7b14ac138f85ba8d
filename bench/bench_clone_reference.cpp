// Clone reference preparation without the recogniser's own time: the three
// FFmpeg runs of a 30 s source, the whole job against a local recognition
// endpoint that answers at once, and the window search on long answers.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <sys/resource.h>

#include <filesystem>
#include <thread>

#include "core/process.hpp"
#include "voices/clone_reference.hpp"
#include "voices/reference_window.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavro;

struct Workspace {
    fs::path dir;
    fs::path source;  // a 40 s stereo 48 kHz WAV
    fs::path ffmpeg;

    Workspace() {
        char pattern[] = "/tmp/tavro-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        source = dir / "source.wav";
        ffmpeg = find_program("ffmpeg").value_or("ffmpeg");
        auto made = run_process({ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=48000:duration=40", "-ac", "2", source.string()});
        if (!made || !made->succeeded()) throw std::runtime_error("cannot make the source WAV");
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

// CPU seconds (user + system) used by finished child processes so far: the
// FFmpeg runs' own cost, independent of how loaded the machine is.
double children_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// 2,000 segments of one sentence each, 1.5 s apart.
AsrResponse long_answer(std::int64_t span_ms) {
    AsrResponse answer;
    for (int i = 0; i < 2000; ++i) {
        AsrSegment s;
        s.text = "第" + std::to_string(i) + "句话说得清清楚楚。";
        s.start_ms = i * span_ms;
        s.end_ms = (i + 1) * span_ms;
        answer.text += s.text;
        answer.segments.push_back(std::move(s));
    }
    return answer;
}

void BM_FfmpegSteps30s(benchmark::State& state) {
    auto& w = workspace();
    const double cpu_before = children_cpu_seconds();
    for (auto _ : state) {
        const fs::path src = w.dir / "s.wav", asr = w.dir / "a.wav", clip = w.dir / "p.wav";
        if (!ffmpeg_extract_source_audio(w.ffmpeg, w.source, src, 30)) state.SkipWithError("extract");
        if (!ffmpeg_cut_range(w.ffmpeg, src, asr, 0, 30, true)) state.SkipWithError("16k copy");
        if (!ffmpeg_cut_range(w.ffmpeg, src, clip, 2.4, 9.4, false)) state.SkipWithError("clip");
    }
    state.counters["ffmpeg_cpu_s"] = (children_cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
}

void BM_PrepareJob30sInstantRecogniser(benchmark::State& state) {
    auto& w = workspace();
    httplib::Server server;
    const std::string answer = R"({"text":"大家好，今天天气很好。我们去公园散步吧！那里有很多花。","segments":[
        {"text":"大家好，","start_ms":0,"end_ms":1500},{"text":"今天天气很好。","start_ms":1500,"end_ms":4000},
        {"text":"我们去公园散步吧！","start_ms":4000,"end_ms":8000},{"text":"那里有很多花。","start_ms":8000,"end_ms":11000}]})";
    server.Post("/asr", [&](const httplib::Request&, httplib::Response& res) { res.set_content(answer, "application/json"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    CloneJob job;
    job.source = w.source;
    job.endpoint = "http://127.0.0.1:" + std::to_string(port) + "/asr";
    job.work_dir = w.dir / "clone_work";
    job.suggested_id = "source";
    const double cpu_before = children_cpu_seconds();
    for (auto _ : state) {
        auto reference = prepare_clone_reference_job(job);
        if (!reference) state.SkipWithError(reference.error().message().c_str());
        benchmark::DoNotOptimize(reference);
    }
    state.counters["ffmpeg_cpu_s"] = (children_cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
    server.stop();
    listener.join();
}

void BM_PickWindow2000Segments(benchmark::State& state) {
    const AsrResponse answer = long_answer(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(pick_reference_window(answer, 15000));
    state.counters["span_ms"] = static_cast<double>(state.range(0));
}

}  // namespace

BENCHMARK(BM_FfmpegSteps30s)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PrepareJob30sInstantRecogniser)->Unit(benchmark::kMillisecond)->Iterations(5);
// 1500 ms sentences: ordinary; 10 ms: every sentence too short, so runs of
// many sentences are scored; 0 ms: no run ever grows past 12999 ms.
BENCHMARK(BM_PickWindow2000Segments)->Arg(1500)->Arg(10)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
