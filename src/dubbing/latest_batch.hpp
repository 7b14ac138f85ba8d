#pragma once
// Command list_latest_batch: the newest batch with its tasks, after asking the
// service about the queued tasks that were still in flight when the program
// last watched them (finished audio is downloaded, failures recorded).

#include <expected>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/records.hpp"
#include "dubbing/run_context.hpp"

namespace tavro {

struct ListLatestBatchArgs {
    std::optional<std::string> endpoint;
};
// The endpoint the job asks: a missing or blank one is the default TTS
// endpoint. The dispatcher runs the job on a "tavro-blocking" thread.
std::string latest_batch_endpoint(const AppHandle& app, ListLatestBatchArgs args);
// The job on the calling thread: null (no batch), the batch with its tasks,
// or an error text.
std::expected<std::optional<BatchWithTasks>, std::string> list_latest_batch_with(const AppHandle& app,
                                                                                std::optional<std::string> endpoint,
                                                                                const RunSeams& seams);

// The job. The database lock is never held across a request: the service is
// asked without it, and each outcome is written only if the row still carries
// the service task id that was asked about (a run may have moved on).
std::expected<std::optional<BatchWithTasks>, std::string> list_latest_batch_job(const AppState& state,
                                                                               const std::string& endpoint,
                                                                               const RunSeams& seams);

}  // namespace tavro
