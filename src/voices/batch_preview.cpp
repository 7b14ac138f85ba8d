#include "voices/batch_preview.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/failure_log.hpp"
#include "core/ffmpeg_lookup.hpp"
#include "core/poison_mutex.hpp"
#include "core/records_json.hpp"
#include "core/settings.hpp"
#include "core/speech_service.hpp"
#include "core/text.hpp"
#include "voices/preview_cache.hpp"
#include "voices/preview_text.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// What the workers of one run share. Held by a shared_ptr that every worker
// keeps, so the state outlives whichever thread ends last.
struct RunState {
    std::mutex queue_mutex;
    std::deque<PreviewQueueEntry> queue;
    bool stopped = false;  // under queue_mutex: a failure path ends the run, no more voices are taken
    std::atomic<std::uint64_t> finished{0};
    std::mutex failures_mutex;
    std::vector<std::string> failures;

    // The next voice, or nothing when the queue is empty or stopped. The lock
    // is held only while one entry is taken, never while a voice is handled.
    std::optional<PreviewQueueEntry> take() {
        std::lock_guard lock(queue_mutex);
        if (stopped || queue.empty()) return std::nullopt;
        PreviewQueueEntry entry = std::move(queue.front());
        queue.pop_front();
        return entry;
    }

    void stop() {
        std::lock_guard lock(queue_mutex);
        stopped = true;
    }
};

// A worker's own copy of the run as checked, and the client its connection
// comes from.
struct WorkerSettings {
    AppHandle app;
    SharedHttpClient client;
    BatchPreviewRun run;
    std::filesystem::path ffmpeg;  // checks answers libsndfile cannot read; empty: none

    std::uint64_t total() const { return run.entries.size(); }
};

void send_progress(const WorkerSettings& worker, const PreviewQueueEntry& entry, std::string_view status,
                   std::uint64_t current, std::string message) {
    const PreviewProgressEvent event{entry.voice_id, entry.voice_name, std::string(status),
                                     current,        worker.total(),   std::move(message)};
    if (worker.app.events) worker.app.events->send(PageEvent::preview_progress, to_json(event));
}

// "processing" reads the counter; "done" and "failed" count the voice and
// carry the new value, so over a run they carry 1..total once each.
void generate_preview(const WorkerSettings& worker, RunState& state, HttpSession& session,
                      const PreviewQueueEntry& entry) {
    const BatchPreviewRun& run = worker.run;
    const auto report_failure = [&](const std::string& reason) {
        std::string text = fmt::format("{}（{}）：{}", entry.voice_name, entry.voice_id, reason);
        {
            std::lock_guard lock(state.failures_mutex);
            state.failures.push_back(text);
        }
        const std::uint64_t current = state.finished.fetch_add(1) + 1;
        log_item_failure({"试听", "批量试听", current, worker.total(), run.preview_text, text});
        send_progress(worker, entry, "failed", current, std::move(text));
    };

    auto path = preview_cache_path(run.output_dir, entry.voice_id, run.preview_text);
    if (!path) return report_failure(path.error().message());
    std::error_code ec;
    if (!run.force_refresh && fs::exists(fs::symlink_status(*path, ec))) {
        send_progress(worker, entry, "done", state.finished.fetch_add(1) + 1,
                      fmt::format("试听就绪（缓存）：{}", entry.voice_name));
        return;
    }
    send_progress(worker, entry, "processing", state.finished.load(), fmt::format("正在生成试听：{}", entry.voice_name));
    auto written = synthesize_to_file(session, run.endpoint, run.preview_text, entry.voice_id, 1.0, *path, worker.ffmpeg);
    if (!written) return report_failure(written.error().message());
    send_progress(worker, entry, "done", state.finished.fetch_add(1) + 1, fmt::format("试听就绪：{}", entry.voice_name));
}

// One worker: its own libcurl handle (a handle must not be shared between
// threads), reused for all of its voices.
void preview_worker(const WorkerSettings& worker, RunState& state) {
    HttpSession session(*worker.client);
    while (auto entry = state.take()) generate_preview(worker, state, session, *entry);
}

}  // namespace

std::vector<PreviewQueueEntry> pair_preview_entries(const std::vector<std::string>& voice_ids,
                                                    const std::vector<std::string>& voice_names) {
    std::vector<PreviewQueueEntry> entries;
    for (std::size_t i = 0; i < voice_ids.size(); ++i) {
        std::string id(trim(voice_ids[i]));
        if (id.empty()) continue;
        const bool named = i < voice_names.size() && !trim(voice_names[i]).empty();
        std::string name = named ? voice_names[i] : id;
        entries.push_back({std::move(id), std::move(name)});
    }
    return entries;
}

Status run_batch_preview(const AppHandle& app, const BatchPreviewRun& run, const ThreadFactory& factory) {
    // A closing program gives up the requests in flight.
    auto client = build_http_client(app.state ? app.state->closing : nullptr);
    if (!client) return std::unexpected(std::move(client.error()));

    auto state = std::make_shared<RunState>();
    state->queue.assign(run.entries.begin(), run.entries.end());
    const WorkerSettings settings{
        .app = app, .client = std::move(*client), .run = run, .ffmpeg = find_ffmpeg().value_or(fs::path())};

    // On any failure the queue is stopped and every started worker is still
    // joined before answering: no worker outlives the call that started it.
    std::optional<std::string> error;
    std::vector<AppThread<void>> workers;
    const std::uint32_t count = clamp_concurrency(run.workers);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto worker = start_app_thread("preview-worker", [settings, state]() { preview_worker(settings, *state); },
                                       factory);
        if (!worker) {
            error = "无法启动批量试听线程：" + worker.error();
            state->stop();
            break;
        }
        workers.push_back(std::move(*worker));
    }
    for (auto& worker : workers) {
        if (worker.join()) continue;
        if (!error) error = "批量试听线程异常退出";
        state->stop();
    }
    if (error) return fail(std::move(*error));

    std::lock_guard lock(state->failures_mutex);
    const PreviewDoneEvent done{state->finished.load(), state->failures.size(), settings.total(), state->failures};
    if (app.events) app.events->send(PageEvent::preview_done, to_json(done));
    return {};
}

Result<BatchPreviewRun> check_batch_preview_voices(const AppHandle& app, BatchPreviewVoicesArgs args) {
    BatchPreviewRun run;
    run.entries = pair_preview_entries(args.voice_ids, args.voice_names.value_or(std::vector<std::string>{}));
    if (run.entries.empty()) return fail("暂无可生成的音色");
    run.endpoint = endpoint_or_default(std::move(args.endpoint), app.default_endpoint(service_route::tts));
    run.force_refresh = args.force_refresh.value_or(false);
    run.output_dir = app.state->output_dir;
    {
        auto db = app.state->db->lock();
        if (!db) return fail(std::string(kPoisonedLockText));
        run.preview_text = load_preview_text(**db);
        if (args.concurrency) run.workers = clamp_concurrency(*args.concurrency);
        else run.workers = load_async_concurrency(**db).value_or(kDefaultAsyncConcurrency);
    }
    return run;
}

Status batch_preview_voices(const AppHandle& app, const BatchPreviewVoicesArgs& args) {
    auto run = check_batch_preview_voices(app, args);
    if (!run) return std::unexpected(std::move(run.error()));
    return run_batch_preview(app, *run);
}

}  // namespace tavro
