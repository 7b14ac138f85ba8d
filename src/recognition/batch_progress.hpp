#pragma once
// Progress reports of the recognition batches: speech and images share the
// payload, its overall-progress rule and the log line of a failed row; only
// the event names and the log's word differ.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.hpp"
#include "core/failure_log.hpp"
#include "core/records.hpp"
#include "core/records_json.hpp"

namespace tavro {

// (file_progress / 100 + current_index - 1) / total * 100, in double; 0 when
// total is 0. current_index counts from 1.
double overall_progress(double file_progress, std::uint64_t current_index, std::uint64_t total) noexcept;

// One step of one row: the row's path, the step's status, percentage and
// message, and the overall progress from the formula above.
FileProgressEvent file_progress_event(std::string_view path, std::string_view status, double file_progress,
                                      std::uint64_t current_index, std::uint64_t total, std::string_view message);

// The steps of one batch's rows (SubtitleFileItem or OcrFileItem) as the page
// and the log see them.
template <class Row>
class RowSteps {
public:
    // `event`: the batch's progress event; `kind`: what its failure log lines
    // call the batch ("语音识别", "图片识别").
    RowSteps(EventSink& events, PageEvent event, std::string_view kind, const std::vector<Row>& rows)
        : events_(events), event_(event), kind_(kind), rows_(rows) {}

    // Sends a step of row i (from 0); a failed step is logged too. Sending
    // failures are dropped.
    void send(std::size_t i, std::string_view status, double progress, std::string_view message) const {
        const Row& row = rows_[i];
        events_.send(event_, to_json(file_progress_event(row.path, status, progress, i + 1, rows_.size(), message)));
        if (status == "failed") log_item_failure({kind_, row.folder, i + 1, rows_.size(), row.file_name, message});
    }

private:
    EventSink& events_;
    PageEvent event_;
    std::string_view kind_;
    const std::vector<Row>& rows_;
};

}  // namespace tavro
