/*
 * Runs a batch's rows through one caller-supplied step in index order and tallies each outcome.
 * The total is set up front, so after a stop it still counts the rows that were never visited.
 */
#include "recognition/batch_rows.hpp"

namespace tavro {

RowCounts drive_rows(std::size_t count, const std::atomic<bool>& cancel,
                     const std::function<RowOutcome(std::size_t)>& process_row) {
    RowCounts counts;
    counts.total = count;
    for (std::size_t i = 0; i < count; ++i) {
        if (cancel.load()) {
            counts.cancelled = true;
            break;
        }
        switch (process_row(i)) {
            case RowOutcome::done: ++counts.processed; break;
            case RowOutcome::skipped: ++counts.skipped; break;
            case RowOutcome::failed: ++counts.failed; break;
            // Returns at once, so this row lands in no column and the three counts can add up to
            // less than total.
            case RowOutcome::cancelled: counts.cancelled = true; return counts;
        }
    }
    return counts;
}

}  // namespace tavro
