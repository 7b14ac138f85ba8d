/*
 * Builds the two page events of a synthesis run and sends them as JSON; a handle without an event
 * sink sends nothing, and neither function reports a failure.
 */
#include "dubbing/tts_events.hpp"

#include <algorithm>

#include "core/records_json.hpp"

namespace tavro {

void emit_tts_progress(const AppHandle& app, std::int64_t task_id, TaskStatus status,
                       double overall_progress, std::uint64_t current_index, std::uint64_t total,
                       std::string_view message, std::optional<std::string> audio_path,
                       std::optional<double> task_progress) {
    TtsProgressEvent event;
    event.task_id = task_id;
    event.status = status;
    event.overall_progress = overall_progress;
    event.current_index = current_index;
    event.total = total;
    event.message = std::string(message);
    event.audio_path = std::move(audio_path);
    // Progress events never carry a merged path; only tts-done does.
    event.merged_path = std::nullopt;
    event.task_progress = task_progress;
    if (app.events) app.events->send(PageEvent::tts_progress, to_json(event));
}

void emit_tts_done(const AppHandle& app, std::uint64_t processed, std::uint64_t failed, std::uint64_t total,
                   bool cancelled, std::optional<std::string> merged_path) {
    TtsDoneEvent event{processed, failed, total, cancelled, std::move(merged_path)};
    if (app.events) app.events->send(PageEvent::tts_done, to_json(event));
}

double percent_of(std::uint64_t part, std::uint64_t total) noexcept {
    // The total is raised to at least 1 before dividing, so 0 of 0 gives 0 and no division by zero
    // happens.
    return static_cast<double>(part) / static_cast<double>(std::max<std::uint64_t>(total, 1)) * 100.0;
}

}  // namespace tavro
