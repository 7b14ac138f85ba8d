// Synthesis runs against the stand-in speech service with a fixed latency,
// and the merge of many task files with Debian's FFmpeg. Prints figures:
//  - queued mode, 100 tasks, concurrency 5: throughput as a share of the
//    ideal (tasks x latency / concurrency), beside what the poll cycle
//    (150 ms / 1.2 s pauses) allows at best, and submissions per task;
//  - direct mode: per-task time minus the service's own time (median);
//  - merging 1,000 five-second WAVs: time and peak memory (FFmpeg included);
//  - the queued run's own cost per task: against a service that answers at
//    once, the run beside a script making the same requests in the same cycle
//    (150 ms after a task settles, else 1.2 s) with no database, files or
//    events. "beyond" is the run's time past the script's, per task; the
//    cost is flat when it does not grow with the batch. Also the TCP
//    connections the run opened per task.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "core/app_state.hpp"
#include "core/database.hpp"
#include "core/record_readers.hpp"
#include "core/speech_service.hpp"
#include "dubbing/async_run.hpp"
#include "dubbing/direct_run.hpp"
#include "dubbing/merge_audio.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Scratch {
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "tavro-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// tavro_standin on a free port, from the same build tree as this program.
class Standin {
public:
    explicit Standin(std::vector<std::string> extra) {
        const fs::path binary = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "standin" /
                                "tavro_standin";
        std::vector<std::string> args = {binary.string(), "--port", "0", "--quiet", "--data",
                                         (dir_.path / "data").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const fs::path log = dir_.path / "log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + args[0]);
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 2000 && port_ == 0; ++i) {
            const std::string text = slurp(log);
            const auto at = text.find("listening on http://");
            const auto eol = at == std::string::npos ? at : text.find('\n', at);
            if (eol != std::string::npos) port_ = std::stoi(text.substr(text.rfind(':', eol) + 1, eol));
            std::this_thread::sleep_for(5ms);
        }
        if (port_ == 0) throw std::runtime_error("stand-in did not start");
    }
    ~Standin() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
    // Every queued submission leaves one task record.
    std::size_t submitted_tasks() const {
        std::size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(dir_.path / "data" / "tasks", ec), end; !ec && it != end; it.increment(ec))
            n += it->path().extension() == ".json";
        return n;
    }

private:
    Scratch dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

class TimedSink final : public tavro::EventSink {
public:
    void send(tavro::PageEvent event, std::string payload) noexcept override {
        if (event != tavro::PageEvent::tts_progress) return;
        std::lock_guard lock(mutex);
        if (payload.find(R"("status":"done")") != std::string::npos) last_done = Clock::now();
        if (payload.find(R"("status":"processing")") != std::string::npos) starts.push_back(Clock::now());
    }
    std::mutex mutex;
    std::vector<Clock::time_point> starts;
    Clock::time_point last_done{};
};

constexpr const char* kBatch = "0123456789abcdef0123456789abcdef";

struct Workspace {
    explicit Workspace(int tasks) {
        auto db = tavro::Database::open(dir.path / "tasks.db");
        (void)db->apply_schema();
        db->add_async_task_id_column();
        (void)db->exec(fmt::format("INSERT INTO batches VALUES ('{}', 'bench', 'standin-plain', 1.0, NULL, 'pending', 1)", kBatch));
        seed(*db, tasks);
        app.state = std::make_shared<tavro::AppState>();
        app.state->output_dir = dir.path / "out";
        app.state->db = std::make_shared<tavro::PoisonableMutex<tavro::Database>>(std::move(*db));
        app.events = sink;
    }
    // Seeds many rows in one transaction: the set-up is not what is measured.
    static void seed(tavro::Database& db, int tasks) {
        (void)db.exec("BEGIN");
        for (int i = 1; i <= tasks; ++i) {
            (void)db.exec(fmt::format("INSERT INTO tasks (batch_id, seq, text, voice_id, speed, status, message, "
                                      "created_at, updated_at) VALUES ('{}', {}, '第{}句。', 'standin-plain', 1.0, "
                                      "'pending', '待生成', 1, 1)",
                                      kBatch, i, i));
        }
        (void)db.exec("COMMIT");
    }
    int done_tasks() {
        auto db = app.state->db->lock();
        auto st = (*db)->prepare("SELECT COUNT(*) FROM tasks WHERE status = 'done'");
        (void)st->step();
        return static_cast<int>(st->column_int(0));
    }
    Scratch dir;
    std::shared_ptr<TimedSink> sink = std::make_shared<TimedSink>();
    tavro::AppHandle app;
};

// The best the poll cycle allows: the run's own cycle with free requests,
// against tasks that take exactly `latency` from submission.
double cycle_model_seconds(int tasks, int concurrency, double latency) {
    double now = 0;
    std::vector<double> running;  // submission times of tasks in flight
    int left = tasks;
    for (;;) {
        while (static_cast<int>(running.size()) < concurrency && left > 0) {
            running.push_back(now);
            --left;
        }
        if (running.empty()) return now;
        bool changed = false;
        for (auto it = running.begin(); it != running.end();) {
            if (now - *it >= latency) {
                it = running.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        if (running.empty() && left == 0) return now;
        now += changed ? 0.150 : 1.200;
    }
}

// Median time of a bare synthesis request to the stand-in (its own work plus HTTP).
double bare_request_seconds(const Standin& service, const fs::path& dir) {
    auto client = tavro::build_http_client();
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
        const auto start = Clock::now();
        (void)tavro::synthesize_to_file(**client, service.url("/tts"), fmt::format("第{}句。", i), "standin-plain", 1.0,
                                        dir / "probe.wav", {});
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BM_QueuedRun(benchmark::State& state) {
    const int latency_ms = static_cast<int>(state.range(0));
    constexpr int kTasks = 100;
    constexpr int kConcurrency = 5;
    Standin service({"--workers", "10", "--task-delay-ms", std::to_string(latency_ms)});
    // espeak-ng's own time comes on top of the fixed delay.
    Scratch probe_dir;
    const double synth = bare_request_seconds(service, probe_dir.path);
    double seconds = 0;
    std::size_t submitted = 0;
    int done = 0;
    for (auto _ : state) {
        Workspace ws(kTasks);
        tavro::RunSeams seams = tavro::RunSeams::defaults();
        seams.find_ffmpeg = [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); };
        const auto start = Clock::now();
        auto result = tavro::run_batch_async(
            tavro::run_params_for(ws.app, kBatch, service.url("/tts"), true, kConcurrency), seams);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!result) state.SkipWithError(result.error().message().c_str());
        submitted = service.submitted_tasks();
        done = ws.done_tasks();
    }
    const double latency = latency_ms / 1000.0;
    const double ideal = kTasks * latency / kConcurrency;
    const double model = cycle_model_seconds(kTasks, kConcurrency, latency + synth);
    state.counters["run_s"] = seconds;
    state.counters["ideal_s"] = ideal;
    state.counters["efficiency_pct"] = 100.0 * ideal / seconds;
    state.counters["cycle_allows_pct"] = 100.0 * ideal / model;
    state.counters["gap_points"] = 100.0 * ideal / model - 100.0 * ideal / seconds;
    state.counters["synth_s"] = synth;
    state.counters["submitted"] = static_cast<double>(submitted);
    state.counters["done"] = done;
}
BENCHMARK(BM_QueuedRun)->Arg(1000)->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_DirectRun(benchmark::State& state) {
    const int latency_ms = static_cast<int>(state.range(0));
    constexpr int kTasks = 40;
    Standin service({"--tts-delay-ms", std::to_string(latency_ms)});
    Standin bare({});
    Scratch probe_dir;
    const double service_time = latency_ms / 1000.0 + bare_request_seconds(bare, probe_dir.path);
    std::vector<double> per_task;
    for (auto _ : state) {
        Workspace ws(kTasks);
        tavro::RunSeams seams = tavro::RunSeams::defaults();
        seams.find_ffmpeg = [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); };
        auto result = tavro::run_batch_direct(
            tavro::run_params_for(ws.app, kBatch, service.url("/tts"), false, 1), seams);
        if (!result) state.SkipWithError(result.error().message().c_str());
        for (std::size_t i = 1; i < ws.sink->starts.size(); ++i)
            per_task.push_back(std::chrono::duration<double>(ws.sink->starts[i] - ws.sink->starts[i - 1]).count());
    }
    std::sort(per_task.begin(), per_task.end());
    state.counters["task_median_ms"] = per_task[per_task.size() / 2] * 1000;
    state.counters["service_ms"] = service_time * 1000;
    state.counters["overhead_median_ms"] = (per_task[per_task.size() / 2] - service_time) * 1000;
}
BENCHMARK(BM_DirectRun)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Merge1000(benchmark::State& state) {
    constexpr int kFiles = 1000;
    Scratch dir;
    // Five seconds of 16 kHz mono 16-bit audio each (160 kB).
    const std::uint32_t data = 16000 * 2 * 5;
    std::string wav = "RIFF";
    const auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xff); };
    const auto u16 = [&](std::uint16_t v) { wav += static_cast<char>(v & 0xff); wav += static_cast<char>(v >> 8); };
    u32(36 + data);
    wav += "WAVEfmt ";
    u32(16); u16(1); u16(1); u32(16000); u32(32000); u16(2); u16(16);
    wav += "data";
    u32(data);
    wav += std::string(data, '\x01');
    fs::create_directories(dir.path / kBatch);
    std::vector<tavro::TaskAudio> entries;
    for (int i = 1; i <= kFiles; ++i) {
        const fs::path path = dir.path / kBatch / fmt::format("{:04}.wav", i);
        std::ofstream(path, std::ios::binary) << wav;
        entries.push_back({i, path});
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto joined = tavro::join_task_audio("/usr/bin/ffmpeg", entries, dir.path / kBatch / "merged.wav");
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!joined) state.SkipWithError(joined.error().message().c_str());
    }
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    state.counters["merge_s"] = seconds;
    state.counters["ffmpeg_peak_MB"] = children.ru_maxrss / 1024.0;
    state.counters["self_peak_MB"] = self.ru_maxrss / 1024.0;
    state.counters["merged_MB"] = static_cast<double>(fs::file_size(dir.path / kBatch / "merged.wav")) / 1e6;
}
BENCHMARK(BM_Merge1000)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// A queued-synthesis service that answers at once: every task is complete
// when first asked about, its audio a tenth of a second of silence. It counts
// the TCP connections it accepts (the server hands each one to its queue).
class InstantService {
public:
    InstantService() {
        server_.new_task_queue = [this] { return new CountingQueue(connections_); };
        server_.set_keep_alive_max_count(1'000'000);
        // Without it a reused connection waits out the client's delayed ACK
        // (about 40 ms) before each answer's body: cpp-httplib writes head
        // and body separately and leaves Nagle's algorithm on by default.
        server_.set_tcp_nodelay(true);
        server_.Post("/tts", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(fmt::format(R"({{"task_id":"t{}","status_code":"queued"}})", ++next_id_),
                            "application/json");
        });
        server_.Get(R"(/tasks/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(fmt::format(R"({{"task_id":"{}","status_code":"completed","progress":100}})",
                                        req.matches[1].str()),
                            "application/json");
        });
        server_.Get(R"(/tasks/([^/]+)/audio)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(wav_, "audio/wav");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~InstantService() {
        server_.stop();
        thread_.join();
    }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
    std::uint64_t connections() const { return connections_.load(); }

private:
    class CountingQueue final : public httplib::TaskQueue {
    public:
        explicit CountingQueue(std::atomic<std::uint64_t>& count) : pool_(8), count_(count) {}
        void enqueue(std::function<void()> fn) override {
            ++count_;
            pool_.enqueue(std::move(fn));
        }
        void shutdown() override { pool_.shutdown(); }

    private:
        httplib::ThreadPool pool_;
        std::atomic<std::uint64_t>& count_;
    };

    static std::string silence() {
        std::string wav = "RIFF";
        const auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xff); };
        const auto u16 = [&](std::uint16_t v) { wav += static_cast<char>(v & 0xff); wav += static_cast<char>(v >> 8); };
        const std::uint32_t data = 3200;
        u32(36 + data);
        wav += "WAVEfmt ";
        u32(16); u16(1); u16(1); u32(16000); u32(32000); u16(2); u16(16);
        wav += "data";
        u32(data);
        wav += std::string(data, '\0');
        return wav;
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<std::uint64_t> connections_{0};
    std::atomic<std::uint64_t> next_id_{0};
    std::string wav_ = silence();
};

// The same requests in the same cycle as the queued run, with nothing else:
// submit up to `concurrency`, poll them in order, fetch finished audio into
// memory, then pause 150 ms after a cycle in which a task settled, else 1.2 s.
// One connection, kept open, as any plain HTTP script would.
double cycle_script_seconds(const InstantService& service, int tasks, int concurrency) {
    auto client = tavro::build_http_client();
    tavro::HttpSession session(**client);
    const std::string endpoint = service.url("/tts");
    const auto start = Clock::now();
    std::vector<std::string> in_flight;
    int next = 0;
    for (;;) {
        while (static_cast<int>(in_flight.size()) < concurrency && next < tasks) {
            auto form = tavro::synthesis_form(fmt::format("第{}句。", ++next), "standin-plain", 1.0);
            form.push_back(tavro::HttpPart::text("async", "true"));
            auto answer = session.send({tavro::HttpMethod::post, endpoint, std::move(form)});
            if (!answer) throw std::runtime_error(answer.error().text);
            in_flight.push_back(tavro::read_async_task_info(answer->body)->task_id);
        }
        if (in_flight.empty()) break;
        bool settled = false;
        for (auto it = in_flight.begin(); it != in_flight.end();) {
            auto state = session.send({tavro::HttpMethod::get, service.url("/tasks/" + *it), {}});
            if (!state || !tavro::read_async_task_info(state->body)) throw std::runtime_error("status query");
            auto audio = session.send({tavro::HttpMethod::get, service.url("/tasks/" + *it + "/audio"), {},
                                       tavro::kAudioBodyLimit});
            if (!audio) throw std::runtime_error("audio");
            it = in_flight.erase(it);
            settled = true;
        }
        if (in_flight.empty() && next == tasks) break;
        std::this_thread::sleep_for(settled ? 150ms : 1200ms);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double load_average() {
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

struct RunCost {
    double script_s = 0;
    double run_s = 0;         // start to the last task's "done" event
    double merge_s = 0;       // from there to the end (merge and "tts-done")
    double beyond_ms = 0;     // (run - script) per task
    double connections = 0;   // per task
};

// One queued run of `tasks` sentences at concurrency 5 beside the script.
RunCost measure_queued_cost(int tasks) {
    constexpr int kConcurrency = 5;
    InstantService service;
    RunCost cost;
    cost.script_s = cycle_script_seconds(service, tasks, kConcurrency);
    Workspace ws(tasks);
    tavro::RunSeams seams = tavro::RunSeams::defaults();
    seams.find_ffmpeg = [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); };
    const std::uint64_t connections_before = service.connections();
    const auto start = Clock::now();
    auto result =
        tavro::run_batch_async(tavro::run_params_for(ws.app, kBatch, service.url("/tts"), true, kConcurrency), seams);
    const auto end = Clock::now();
    if (!result) throw std::runtime_error(result.error().message());
    if (ws.done_tasks() != tasks) throw std::runtime_error("not every task finished");
    cost.run_s = std::chrono::duration<double>(ws.sink->last_done - start).count();
    cost.merge_s = std::chrono::duration<double>(end - ws.sink->last_done).count();
    cost.beyond_ms = (cost.run_s - cost.script_s) * 1000.0 / tasks;
    cost.connections = static_cast<double>(service.connections() - connections_before) / tasks;
    return cost;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};
Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

// Repetitions of one size: BENCH_REPS, else 3 below 1,000 tasks and 1 above.
int repetitions(int tasks) {
    if (const char* reps = std::getenv("BENCH_REPS")) return std::max(1, std::atoi(reps));
    return tasks < 1000 ? 3 : 1;
}

void report(benchmark::State& state, std::string_view prefix, const std::vector<RunCost>& costs) {
    std::vector<double> beyond, run, script, connections, merge;
    for (const RunCost& c : costs) {
        beyond.push_back(c.beyond_ms);
        run.push_back(c.run_s);
        script.push_back(c.script_s);
        connections.push_back(c.connections);
        merge.push_back(c.merge_s);
    }
    const Spread b = spread(beyond);
    const std::string p(prefix);
    state.counters[p + "beyond_min_ms"] = b.min;
    state.counters[p + "beyond_med_ms"] = b.median;
    state.counters[p + "beyond_max_ms"] = b.max;
    state.counters[p + "run_med_s"] = spread(run).median;
    state.counters[p + "script_med_s"] = spread(script).median;
    state.counters[p + "merge_med_s"] = spread(merge).median;
    state.counters[p + "conn_per_task"] = spread(connections).median;
}

// The queued run's cost per task at one batch size.
void BM_QueuedCostPerTask(benchmark::State& state) {
    const int tasks = static_cast<int>(state.range(0));
    std::vector<RunCost> costs;
    const double load_before = load_average();
    for (auto _ : state) {
        for (int r = 0; r < repetitions(tasks); ++r) costs.push_back(measure_queued_cost(tasks));
    }
    report(state, "", costs);
    state.counters["load_start"] = load_before;
    state.counters["load_end"] = load_average();
}
BENCHMARK(BM_QueuedCostPerTask)->Arg(200)->Arg(2000)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 300 and then 3,000 sentences in one run: the cost per task is flat when the
// ratio of the medians stays near 1 (the bar: at most 1.25).
void BM_QueuedCostFlat(benchmark::State& state) {
    std::vector<RunCost> small, large;
    const double load_before = load_average();
    for (auto _ : state) {
        for (int r = 0; r < repetitions(300); ++r) small.push_back(measure_queued_cost(300));
        for (int r = 0; r < repetitions(3000); ++r) large.push_back(measure_queued_cost(3000));
    }
    report(state, "300_", small);
    report(state, "3000_", large);
    state.counters["ratio_3000_to_300"] =
        state.counters["3000_beyond_med_ms"].value / std::max(1e-9, state.counters["300_beyond_med_ms"].value);
    state.counters["load_start"] = load_before;
    state.counters["load_end"] = load_average();
}
BENCHMARK(BM_QueuedCostFlat)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
