#pragma once
// prepare_tasks: a text becomes a new batch of pending sentence tasks, one
// "prepare-progress" event per created task.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/records.hpp"

namespace tavro {

// The command's decoded arguments.
struct PrepareTasksArgs {
    std::string text;
    std::string voice_id;
    double speed = 1.0;
    std::optional<std::string> source_name;
};

// What the job writes: everything already checked and settled.
struct PrepareJob {
    std::string batch_id;
    std::string source_name;
    std::string voice_id;  // trimmed
    double speed = 1.0;
    std::vector<std::string> sentences;  // at least one
};

// The job's clock and pauses, replaceable in tests.
struct PrepareHooks {
    std::function<void(std::chrono::milliseconds)> sleep;  // std::this_thread::sleep_for when empty
    std::function<std::int64_t()> now;                     // now_unix_seconds when empty
};

inline constexpr double kMinSpeed = 0.7;
inline constexpr double kMaxSpeed = 1.5;
inline constexpr const char* kManualSourceName = "手动输入";

// The command's checks, in order: "请选择音色" (blank voice), "语速需在 0.7 ~ 1.5
// 之间", "文本为空" (no sentence). Then a new batch id and the source name
// (trimmed, or "手动输入" when missing or blank).
std::expected<PrepareJob, std::string> check_prepare_args(const PrepareTasksArgs& args);

// The job body (run on a "tavro-blocking" thread). Holds the db lock for the
// whole job, pauses included, so that a run started meanwhile waits for the
// complete batch. Inserts the batch and its tasks one statement at a time
// (no transaction: a failure half-way leaves what was written), pacing the
// page's display: 12 ms after every task for up to 30 sentences, 8 ms after
// every third task above that.
std::expected<BatchWithTasks, std::string> prepare_tasks_job(const PrepareJob& job, const AppHandle& app,
                                                             const PrepareHooks& hooks = {});

// The checks, then the job, on the calling thread (the dispatcher runs the
// job on a "tavro-blocking" thread of its own).
std::expected<BatchWithTasks, std::string> prepare_tasks(const AppHandle& app, PrepareTasksArgs args);

}  // namespace tavro
