#pragma once
// The preview text: the one sentence every voice preview speaks, kept as the
// setting `preview_text`. Changing it empties the preview cache.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/database.hpp"
#include "core/error.hpp"

namespace tavro {

inline constexpr std::string_view kPreviewTextKey = "preview_text";
inline constexpr std::string_view kDefaultPreviewText = "偶尔停下脚步，看看天边流云，听听风声鸟鸣。";
inline constexpr std::size_t kMaxPreviewTextChars = 200;

// The text in effect (the caller holds the `db` lock): the stored value
// trimmed, or the default when the row is missing, blank or unreadable.
std::string load_preview_text(Database& db);

// get_preview_text: "poisoned lock: another task failed inside", or the text.
Result<std::string> get_preview_text(const AppHandle& app);

struct SavePreviewTextArgs {
    std::string text;
};
// save_preview_text {text}: stores the trimmed text (1..200 characters) and
// answers it. When the stored text differs from the one in effect before, the
// cache is cleared while the `db` lock is still held, so a preview about to
// read the text waits for the clearing. Errors: "试听文案不能为空",
// "试听文案不能超过 200 字", the poisoned-lock text, the engine's text.
Result<std::string> save_preview_text(const AppHandle& app, const SavePreviewTextArgs& args);

}  // namespace tavro
