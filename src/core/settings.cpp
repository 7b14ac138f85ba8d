/*
 * Reads and writes app_settings rows through two SQL statements, and builds the service-base and
 * concurrency settings on top of them. The row helpers expect the caller to hold the database
 * lock. store_service_base, store_async_concurrency and build_defaults take that lock from the app
 * state themselves. They normalize or clamp a value before writing it, or after reading it. The
 * command wrappers pass the handle's state through, and get_defaults turns the built defaults into
 * the answer's JSON text.
 */
#include "core/settings.hpp"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "core/poison_mutex.hpp"
#include "core/text.hpp"

namespace tavro {

namespace {

constexpr const char* kGetSettingSql = "SELECT value FROM app_settings WHERE key = ?1";
// An existing row for the key has its value replaced instead of a second row being inserted.
constexpr const char* kUpsertSettingSql =
    "INSERT INTO app_settings(key, value) VALUES(?1, ?2)\n"
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// Longest first within each family, so the first match is the longest one.
constexpr std::array<std::string_view, 8> kEndpointSuffixes = {
    "/v1/tts/voices", "/v1/tts", "/v1/asr", "/tts/clone", "/tts/design", "/voices", "/tts", "/asr"};

// Addresses of older service builds, treated as unset when the defaults are built.
constexpr std::array<std::string_view, 2> kLegacyBases = {"http://127.0.0.1:50001", "http://localhost:50001"};

std::string_view strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

}  // namespace

Result<std::optional<std::string>> get_setting(Database& db, std::string_view key) {
    auto stmt = db.prepare(kGetSettingSql);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, key);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // No row is a success holding an empty optional, kept apart from an engine error.
    if (!*row) return std::optional<std::string>();
    std::string value = stmt->column_text(0);
    // Every writer stores UTF-8; anything else was put there from outside and
    // cannot be used as text.
    if (!is_valid_utf8(value)) return fail("setting " + std::string(key) + " is not valid UTF-8 text");
    return std::optional<std::string>(std::move(value));
}

Status put_setting(Database& db, std::string_view key, std::string_view value) {
    auto stmt = db.prepare(kUpsertSettingSql);
    if (!stmt) return std::unexpected(stmt.error());
    // Parameter indexes start at 1 to match the ?1 and ?2 placeholders of the upsert.
    stmt->bind(1, key).bind(2, value);
    return stmt->run();
}

std::string normalize_service_base(std::string_view text) {
    std::string_view base = strip_trailing_slashes(trim(text));
    if (base.empty()) return std::string(kDefaultServiceBase);
    // ASCII lower-casing keeps byte offsets, so the cut applies to the user's text.
    const std::string lower = ascii_lower(base);
    for (std::string_view suffix : kEndpointSuffixes) {
        if (!std::string_view(lower).ends_with(suffix)) continue;
        base = strip_trailing_slashes(base.substr(0, base.size() - suffix.size()));
        // A bare suffix such as "/tts" leaves nothing after the cut, which also falls back to the
        // default base.
        if (base.empty()) return std::string(kDefaultServiceBase);
        break;
    }
    return std::string(base);
}

std::uint32_t clamp_concurrency(std::uint64_t concurrency) noexcept {
    // Zero would mean no workers, so it is raised to 1.
    if (concurrency == 0) return 1;
    return concurrency > 10 ? 10 : static_cast<std::uint32_t>(concurrency);
}

std::uint32_t parse_async_concurrency(std::string_view stored) {
    std::string_view digits = trim(stored);
    // One leading plus is allowed here, because from_chars itself does not accept a sign.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return kDefaultAsyncConcurrency;
    // Any non-digit, such as a minus sign, an inner space or a trailing letter, gives the default
    // 5 instead of a partial number.
    for (char c : digits)
        if (c < '0' || c > '9') return kDefaultAsyncConcurrency;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // After the digit check, only overflow fails here: a value beyond 64 bits gives 5, while "99"
    // parses and is clamped to 10.
    if (ec != std::errc() || end != digits.data() + digits.size()) return kDefaultAsyncConcurrency;
    return clamp_concurrency(value);
}

Result<std::uint32_t> load_async_concurrency(Database& db) {
    auto stored = get_setting(db, kAsyncConcurrencyKey);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return kDefaultAsyncConcurrency;
    return parse_async_concurrency(**stored);
}

std::expected<std::string, std::string> store_service_base(const AppState& state, std::string_view base) {
    std::string normalized = normalize_service_base(base);
    // Normalizing happens before the lock is taken, so the lock covers only the write; a poisoned
    // lock returns its fixed text.
    auto db = state.db->lock();
    if (!db) return std::unexpected<std::string>(kPoisonedLockText);
    if (auto put = put_setting(**db, kServiceBaseKey, normalized); !put)
        return std::unexpected(put.error().message());
    return normalized;
}

std::expected<std::uint32_t, std::string> store_async_concurrency(const AppState& state,
                                                                   std::uint32_t concurrency) {
    // Clamped before storing, so reading the row back through parse_async_concurrency yields this
    // same value.
    const std::uint32_t clamped = clamp_concurrency(concurrency);
    auto db = state.db->lock();
    if (!db) return std::unexpected<std::string>(kPoisonedLockText);
    if (auto put = put_setting(**db, kAsyncConcurrencyKey, std::to_string(clamped)); !put)
        return std::unexpected(put.error().message());
    return clamped;
}

std::expected<Defaults, std::string> build_defaults(const AppState& state) {
    // One lock across both reads.
    auto db = state.db->lock();
    if (!db) return std::unexpected<std::string>(kPoisonedLockText);
    auto stored = get_setting(**db, kServiceBaseKey);
    if (!stored) return std::unexpected(stored.error().message());

    Defaults defaults;
    defaults.service_base = std::string(kDefaultServiceBase);
    if (*stored) {
        std::string base = normalize_service_base(**stored);
        bool legacy = false;
        for (std::string_view old : kLegacyBases) legacy = legacy || base == old;
        if (!legacy) defaults.service_base = std::move(base);
    }
    // Read while still holding the lock taken above; a missing row gives 5.
    auto concurrency = load_async_concurrency(**db);
    if (!concurrency) return std::unexpected(concurrency.error().message());
    defaults.async_concurrency = *concurrency;
    return defaults;
}

std::string defaults_to_json(const Defaults& defaults) {
    const std::string& base = defaults.service_base;
    // nlohmann's default object is a sorted map: exactly the key order wanted.
    nlohmann::json answer = {
        {"asrEndpoint", base + "/asr"},
        {"asyncConcurrency", defaults.async_concurrency},
        {"serviceBase", base},
        {"ttsDesignEndpoint", base + "/tts/design"},
        {"ttsEndpoint", base + "/tts"},
        {"voicesEndpoint", base + "/voices"},
    };
    // dump() would throw on invalid UTF-8; replace it rather than crash.
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<std::string, std::string> save_service_base(const AppHandle& app, const SaveServiceBaseArgs& args) {
    return store_service_base(*app.state, args.base);
}

std::expected<std::uint32_t, std::string> save_async_concurrency(const AppHandle& app,
                                                                 const SaveAsyncConcurrencyArgs& args) {
    return store_async_concurrency(*app.state, args.concurrency);
}

// A build error is passed on as its text; otherwise the answer is already JSON text.
std::expected<std::string, std::string> get_defaults(const AppHandle& app) {
    auto defaults = build_defaults(*app.state);
    if (!defaults) return std::unexpected(std::move(defaults.error()));
    return defaults_to_json(*defaults);
}

}  // namespace tavro
