#pragma once
// The row loop both recognition batches share: rows in order, one at a time,
// the cancel flag read before each row, and every row's outcome counted for
// the closing event. A row whose work a cancel abandoned ends the loop too.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string_view>

#include "core/records.hpp"

namespace tavro {

enum class RowOutcome { done, skipped, failed, cancelled };

// The row's last event when a cancel gave up its work: status "cancelled".
inline constexpr std::string_view kRowCancelledMessage = "已取消，未写入结果";

// Calls process_row(i) for i = 0 .. count-1 until `cancel` is seen set or a
// row ends cancelled (that row is counted in no column).
RowCounts drive_rows(std::size_t count, const std::atomic<bool>& cancel,
                     const std::function<RowOutcome(std::size_t)>& process_row);

}  // namespace tavro
