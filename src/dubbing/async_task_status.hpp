#pragma once
// How a queued task's answer from the service reads as one of four states.

#include <optional>
#include <string>

#include "core/records.hpp"

namespace tavro {

namespace async_state {
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kProcessing = "processing";
}  // namespace async_state

struct AsyncTaskState {
    std::string status;  // one of async_state::*
    std::string message;
    std::optional<double> progress;
};

// status_code (trimmed, ASCII lower case) decides; services that send only a
// status text are read by its words (完成, 失败, 排队, 执行). Note that
// "未完成" contains "完成" and so reads as completed.
AsyncTaskState map_async_task_status(const AsyncTaskInfo& info);

}  // namespace tavro
