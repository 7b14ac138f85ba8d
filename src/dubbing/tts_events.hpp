#pragma once
// The two events of a synthesis run: "tts-progress" per task step and
// "tts-done" once the run is over. Sending never fails the run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/records.hpp"

namespace tavro {

// "tts-progress" with exactly these values; mergedPath is always null.
void emit_tts_progress(const AppHandle& app, std::int64_t task_id, TaskStatus status,
                       double overall_progress, std::uint64_t current_index, std::uint64_t total,
                       std::string_view message, std::optional<std::string> audio_path,
                       std::optional<double> task_progress);

void emit_tts_done(const AppHandle& app, std::uint64_t processed, std::uint64_t failed, std::uint64_t total,
                   bool cancelled, std::optional<std::string> merged_path);

// part / max(total, 1) * 100, divided first (66.66666666666666 for 2 of 3).
double percent_of(std::uint64_t part, std::uint64_t total) noexcept;

}  // namespace tavro
