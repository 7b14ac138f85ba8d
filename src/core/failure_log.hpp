#pragma once
// The log line of one failed item of a batch (a sentence of a dubbing run, a
// voice of a preview batch, a file of a recognition batch), so a failure the
// page only shows for a moment leaves a trace. Only the start of the item's
// text is written: enough to find it, not the user's whole text.

#include <cstdint>
#include <string_view>

namespace tavro {

// Characters of the item's text the line keeps.
inline constexpr std::size_t kLoggedTextChars = 20;

struct FailedItem {
    std::string_view kind;   // what failed: "配音", "试听", "语音识别", "图片识别"
    std::string_view batch;  // the batch id, or what names the batch when it has none
    std::uint64_t position;  // 1-based
    std::uint64_t total;
    std::string_view text;   // the sentence or file name; cut to kLoggedTextChars
    std::string_view error;
};

// Warn, target tavro_tts_lib: "{kind}失败 batch={} 第 {}/{} 项「{}」: {}".
// Thread-safe; nothing happens without the logger.
void log_item_failure(const FailedItem& item);

}  // namespace tavro
