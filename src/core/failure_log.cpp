/*
 * Writes one warning per failed batch item through the named logger, keeping only the first
 * kLoggedTextChars characters of the item's text.
 */
#include "core/failure_log.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/logging.hpp"
#include "core/text.hpp"

namespace tavro {

void log_item_failure(const FailedItem& item) {
    auto logger = spdlog::get(kLoggerName);
    if (!logger) return;
    const std::string_view head = take_chars(item.text, kLoggedTextChars);
    // Because head is a prefix of item.text, a shorter head means text was cut, and an ellipsis
    // marks that.
    const std::string_view more = head.size() < item.text.size() ? "…" : "";
    logger->warn(fmt::format("{}失败 batch={} 第 {}/{} 项「{}{}」: {}", item.kind, item.batch, item.position,
                             item.total, head, more, item.error));
}

}  // namespace tavro
