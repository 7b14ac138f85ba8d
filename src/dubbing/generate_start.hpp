#pragma once
// Command start_generate: synthesises one prepared batch in queued mode (the
// default) or direct mode and answers when the run has ended.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/app_state.hpp"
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

// Refuses a batch that is running already, clears the pause and force-stop flags, settles the arguments, logs
// "开始生成 …" and runs the batch on a "tavro-blocking" thread, waiting for it.
// Answers nothing (whatever the batch's final status) or an error text.
// Blocks for the whole run: call it from a thread of its own.
std::expected<void, std::string> start_generate(const AppHandle& app, std::string batch_id,
                                                std::optional<std::string> endpoint, std::optional<bool> async_mode,
                                                std::optional<std::uint32_t> concurrency);
std::expected<void, std::string> start_generate_with(const AppHandle& app, StartGenerateArgs args,
                                                     const RunSeams& seams);

// The job: the run, its failure logged with the whole chain
// ("生成失败 batch={}: {chain}") and answered with the outermost message.
std::expected<void, std::string> start_generate_job(const RunParams& params, const RunSeams& seams);

// Queued mode or direct mode.
Status run_tts_batch(const RunParams& params, const RunSeams& seams);

}  // namespace tavro
