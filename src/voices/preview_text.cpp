/*
 * Reads and stores the preview text setting under the shared database lock. When a saved text
 * differs from the one in effect, the preview cache is cleared, so that old audio is not replayed
 * for the new sentence.
 */
#include "voices/preview_text.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/logging.hpp"
#include "core/poison_mutex.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "voices/preview_cache.hpp"

namespace tavro {

std::string load_preview_text(Database& db) {
    auto stored = get_setting(db, kPreviewTextKey);
    // A failed read and a missing or null row all fall back to the default text.
    if (!stored || !*stored) return std::string(kDefaultPreviewText);
    const std::string_view text = trim(**stored);
    return text.empty() ? std::string(kDefaultPreviewText) : std::string(text);
}

Result<std::string> get_preview_text(const AppHandle& app) {
    auto db = app.state->db->lock();
    if (!db) return fail(std::string(kPoisonedLockText));
    return load_preview_text(**db);
}

Result<std::string> save_preview_text(const AppHandle& app, const SavePreviewTextArgs& args) {
    const std::string trimmed(trim(args.text));
    if (trimmed.empty()) return fail("试听文案不能为空");
    if (count_chars(trimmed) > kMaxPreviewTextChars) return fail(fmt::format("试听文案不能超过 {} 字", kMaxPreviewTextChars));

    auto db = app.state->db->lock();
    if (!db) return fail(std::string(kPoisonedLockText));
    // Read before the put, so the comparison uses the text that was in effect, default included.
    // When no row exists, saving the default text writes a row but clears nothing.
    const std::string before = load_preview_text(**db);
    if (auto put = put_setting(**db, kPreviewTextKey, trimmed); !put) return std::unexpected(std::move(put.error()));
    if (trimmed == before) return trimmed;

    // This still runs under the db lock taken above.
    const std::size_t cleared = clear_preview_cache(app.state->output_dir);
    if (cleared > 0) {
        if (auto logger = spdlog::get(kLoggerName)) {
            logger->info(fmt::format("清理了 {} 个旧版试听缓存（文案已变更）", cleared));
        }
    }
    return trimmed;
}

}  // namespace tavro
