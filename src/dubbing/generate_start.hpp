#pragma once
// Command start_generate: synthesises one prepared batch in queued mode (the
// default) or direct mode and answers when the run has ended.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/claim_set.hpp"
#include "core/error.hpp"
#include "dubbing/run_context.hpp"

namespace tavro {

struct StartGenerateArgs {
    std::string batch_id;
    std::optional<std::string> endpoint;        // missing or blank: http://127.0.0.1:1203/tts
    std::optional<bool> async_mode;             // missing: queued mode
    std::optional<std::uint32_t> concurrency;   // missing: the stored default (5 when unreadable)
};

// Answered when the batch is being synthesised by an earlier call.
inline constexpr std::string_view kBatchAlreadyRunningText = "该批次正在生成中，请等待当前生成结束";

// A start that passed its checks: the batch stays claimed for this run until
// the job holding it ends.
struct GenerateJob {
    ClaimSet::Claim claim;
    RunParams params;
};
// Refuses a batch that is running already, clears the pause and force-stop
// flags, settles the arguments and logs "开始生成 …". The dispatcher then runs
// the job on a "tavro-blocking" thread and waits for it.
std::expected<GenerateJob, std::string> check_start_generate(const AppHandle& app, StartGenerateArgs args);
// The check, then the job, on the calling thread: answers nothing (whatever
// the batch's final status) or an error text. Blocks for the whole run.
std::expected<void, std::string> start_generate_with(const AppHandle& app, StartGenerateArgs args,
                                                     const RunSeams& seams);

// The job: the run, its failure logged with the whole chain
// ("生成失败 batch={}: {chain}") and answered with the outermost message.
std::expected<void, std::string> start_generate_job(const RunParams& params, const RunSeams& seams);

// Queued mode or direct mode.
Status run_tts_batch(const RunParams& params, const RunSeams& seams);

}  // namespace tavro
