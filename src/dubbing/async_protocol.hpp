#pragma once
// The speech service's queued synthesis: submitting a task, asking for its
// state and fetching its audio. Service task ids are the service's own text:
// they are stored as received and percent-encoded as one path segment
// whenever they go into a URL. Requests go through the caller's session, so a
// run's series of requests shares one connection.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/records.hpp"

namespace tavro {

// "{base}/tasks/{id}" and "{base}/tasks/{id}/audio", trailing "/" of the base removed.
std::string async_task_url(std::string_view base, std::string_view service_task_id);
std::string async_task_audio_url(std::string_view base, std::string_view service_task_id);

// POSTs the synthesis form with async="true" to the endpoint; the service's
// task id (non-blank), exactly as received.
Result<std::string> submit_async_task(HttpSession& session, std::string_view endpoint, const TaskItem& task);

struct TaskQueryError {
    Error error;
    // The service answered 404 or 410: it does not know the task (any more).
    bool task_unknown = false;
};


// The task's state; a 404/410 answer is marked task_unknown.
std::expected<AsyncTaskInfo, TaskQueryError> fetch_async_task(HttpSession& session, std::string_view base,
                                                               std::string_view service_task_id);

// Downloads the finished task's audio to `path` as receive_audio_answer
// does (streamed through a temporary file beside it, checked as audio), so
// `path` only ever holds a complete answer that is audio. `ffmpeg` reads the
// formats libsndfile does not (empty: none).
Status download_async_task_audio(HttpSession& session, std::string_view base, std::string_view service_task_id,
                                 const std::filesystem::path& path, const std::filesystem::path& ffmpeg);

}  // namespace tavro
