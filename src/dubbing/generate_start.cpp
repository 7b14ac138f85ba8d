/*
 * Starts a synthesis run of one batch. check_start_generate claims the batch in running_batches,
 * clears the cancel and force-stop flags, settles the endpoint, mode and concurrency, and logs
 * them. It returns a GenerateJob that holds the claim. start_generate_job then runs the batch in
 * queued or direct mode and turns a failure into its outermost message, while start_generate_with
 * does both on the calling thread.
 */
#include "dubbing/generate_start.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/logging.hpp"
#include "core/poison_mutex.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "dubbing/async_run.hpp"
#include "dubbing/direct_run.hpp"

namespace tavro {

Status run_tts_batch(const RunParams& params, const RunSeams& seams) {
    if (params.async_mode) return run_batch_async(params, seams);
    return run_batch_direct(params, seams);
}

std::expected<void, std::string> start_generate_job(const RunParams& params, const RunSeams& seams) {
    auto result = run_tts_batch(params, seams);
    if (result) return {};
    if (auto logger = spdlog::get(kLoggerName)) {
        logger->error(fmt::format("生成失败 batch={}: {}", params.batch_id, result.error().chain()));
    }
    // The log keeps the whole error chain; the caller gets only the outermost message.
    return std::unexpected(result.error().message());
}

std::expected<GenerateJob, std::string> check_start_generate(const AppHandle& app, StartGenerateArgs args) {
    AppState& state = *app.state;
    // A second run of the same batch would synthesise its tasks twice; and
    // clearing the flags below would undo a pause the running one is in.
    auto claim = state.running_batches->try_claim(args.batch_id);
    // A refused claim means an earlier start still holds the batch.
    if (!claim) return std::unexpected(std::string(kBatchAlreadyRunningText));
    // Before any check: even a start that fails leaves no pause behind.
    state.cancel_requested->store(false);
    state.force_stop_requested->store(false);

    std::string endpoint = endpoint_or_default(std::move(args.endpoint), app.default_endpoint(service_route::tts));
    const bool async_mode = args.async_mode.value_or(true);
    // This default is used when no concurrency is passed and none can be loaded.
    std::uint32_t concurrency = kDefaultAsyncConcurrency;
    {
        auto conn = state.db->lock();
        // On a poisoned lock the claim is dropped on return, but the flags stay cleared.
        if (!conn) return std::unexpected(std::string(kPoisonedLockText));
        if (args.concurrency) {
            concurrency = clamp_concurrency(*args.concurrency);
        } else if (auto stored = load_async_concurrency(**conn)) {
            concurrency = *stored;
        }
    }
    if (auto logger = spdlog::get(kLoggerName)) {
        logger->info(fmt::format("开始生成 batch={} async={} 并发={} endpoint={}", args.batch_id, async_mode,
                                 concurrency, endpoint));
    }

    // The claim moves into the job, so the batch stays claimed after this function returns.
    return GenerateJob{std::move(*claim),
                       run_params_for(app, std::move(args.batch_id), std::move(endpoint), async_mode, concurrency)};
}

std::expected<void, std::string> start_generate_with(const AppHandle& app, StartGenerateArgs args,
                                                     const RunSeams& seams) {
    // The job lives until this function returns, so its claim covers the whole run below.
    auto job = check_start_generate(app, std::move(args));
    if (!job) return std::unexpected(std::move(job.error()));
    return start_generate_job(job->params, seams);
}

}  // namespace tavro
