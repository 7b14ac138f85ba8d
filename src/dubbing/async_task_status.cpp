/*
 * Reads a service task answer as one of the four async_state values, with a message and a
 * progress. A recognised status_code decides first. Otherwise the status text's words and the
 * progress decide, and anything unrecognised reads as queued with progress 0.
 */
#include "dubbing/async_task_status.hpp"

#include "core/text.hpp"
#include "dubbing/batch_store.hpp"

namespace tavro {

namespace {

bool non_blank(const std::string& text) { return !trim(text).empty(); }

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

AsyncTaskState state(std::string_view status, std::string message, std::optional<double> progress) {
    return AsyncTaskState{std::string(status), std::move(message), progress};
}

}  // namespace

AsyncTaskState map_async_task_status(const AsyncTaskInfo& info) {
    // A missing status_code becomes "", which matches none of the four keys, so the text rules
    // below decide.
    const std::string key = ascii_lower(trim(info.status_code.value_or("")));
    const std::string text = info.status.value_or("");
    const std::string error = info.error.value_or("");
    const std::optional<double> p = info.progress;
    const bool finished = p && *p >= 100.0;
    const auto or_value = [&](double fallback) { return p.value_or(fallback); };

    if (key == "completed") return state(async_state::kCompleted, std::string(task_message::kDone), or_value(100));
    if (key == "running") {
        // A running task whose progress reached 100 already counts as completed. Its progress is
        // reported as exactly 100, so a reported 120 reads 100.
        if (finished) return state(async_state::kCompleted, std::string(task_message::kDone), 100.0);
        return state(async_state::kProcessing, non_blank(text) ? text : std::string(task_message::kProcessing), p);
    }
    if (key == "failed") {
        // The message prefers the error text, then the status text, then a generic failure
        // message.
        std::string message = non_blank(error) ? error : non_blank(text) ? text : std::string("合成失败");
        return state(async_state::kFailed, std::move(message), or_value(100));
    }
    if (key == "queued") {
        return state(async_state::kQueued, non_blank(text) ? text : std::string(task_message::kQueued), or_value(0));
    }
    // This is checked before the failure and queue words, so progress 100 alone makes a task
    // completed even if its text contains 排队.
    if (contains(text, "完成") || finished) {
        return state(async_state::kCompleted, std::string(task_message::kDone), or_value(100));
    }
    if (contains(text, "失败")) return state(async_state::kFailed, non_blank(error) ? error : text, or_value(100));
    if (contains(text, "排队")) return state(async_state::kQueued, text, or_value(0));
    if (contains(text, "执行")) return state(async_state::kProcessing, text, p);
    // A text with none of the words and progress below 100 reads as queued.
    return state(async_state::kQueued, std::string(task_message::kQueued), or_value(0));
}

}  // namespace tavro
