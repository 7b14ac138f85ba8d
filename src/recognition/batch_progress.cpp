/*
 * Computes the payload of a recognition row's progress event and derives the batch-wide progress
 * from the row's own percentage and its position.
 */
#include "recognition/batch_progress.hpp"

namespace tavro {

double overall_progress(double file_progress, std::uint64_t current_index, std::uint64_t total) noexcept {
    if (total == 0) return 0.0;
    // Example: row 2 of 4 at 50% gives (0.5 + 1) / 4 * 100 = 37.5.
    return (file_progress / 100.0 + (static_cast<double>(current_index) - 1.0)) / static_cast<double>(total) * 100.0;
}

FileProgressEvent file_progress_event(std::string_view path, std::string_view status, double file_progress,
                                      std::uint64_t current_index, std::uint64_t total, std::string_view message) {
    return FileProgressEvent{std::string(path),
                             std::string(status),
                             file_progress,
                             overall_progress(file_progress, current_index, total),
                             current_index,
                             total,
                             std::string(message)};
}

}  // namespace tavro
