#pragma once
// Progress reports of the recognition batches (speech and images share the
// payload and its overall-progress rule; only the event names differ).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/events.hpp"
#include "core/records.hpp"

namespace tavro {

inline constexpr std::string_view kSubtitleProgressEvent = "subtitle-progress";
inline constexpr std::string_view kSubtitleDoneEvent = "subtitle-done";
inline constexpr std::string_view kOcrProgressEvent = "ocr-progress";
inline constexpr std::string_view kOcrDoneEvent = "ocr-done";

// (file_progress / 100 + current_index - 1) / total * 100, in double; 0 when
// total is 0. current_index counts from 1.
double overall_progress(double file_progress, std::uint64_t current_index, std::uint64_t total) noexcept;

// One step of one row: the row's path, the step's status, percentage and
// message, and the overall progress from the formula above.
FileProgressEvent file_progress_event(std::string_view path, std::string_view status, double file_progress,
                                      std::uint64_t current_index, std::uint64_t total, std::string_view message);

// Sends the step as "subtitle-progress" / "ocr-progress"; failures are dropped.
void emit_subtitle_progress(EventSink& events, const SubtitleFileItem& row, std::string_view status,
                            double file_progress, std::uint64_t current_index, std::uint64_t total,
                            std::string_view message);
void emit_ocr_progress(EventSink& events, const OcrFileItem& row, std::string_view status, double file_progress,
                       std::uint64_t current_index, std::uint64_t total, std::string_view message);

}  // namespace tavro
