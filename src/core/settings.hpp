#pragma once
// User settings kept as rows of app_settings: the speech-service base address
// and the default concurrency of queued synthesis (the voice library keeps its
// preview text there with the same two statements), plus the three settings
// commands.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/database.hpp"
#include "core/error.hpp"
#include "core/service_routes.hpp"

namespace tavro {

inline constexpr std::uint32_t kDefaultAsyncConcurrency = 5;
inline constexpr std::string_view kServiceBaseKey = "service_base";
inline constexpr std::string_view kAsyncConcurrencyKey = "async_concurrency";

// ---- rows (the caller holds the `db` lock) ----

// The stored value of `key`, nothing when there is no row, or the engine error.
Result<std::optional<std::string>> get_setting(Database& db, std::string_view key);
// Inserts the row or replaces its value.
Status put_setting(Database& db, std::string_view key, std::string_view value);

// Turns whatever the user typed, or any endpoint URL of the service, into a
// base address: trimmed, trailing slashes and one known endpoint suffix
// removed. Never empty; the default base when nothing is left.
std::string normalize_service_base(std::string_view text);

// A worker count within 1..10: 0 -> 1, above 10 -> 10.
std::uint32_t clamp_concurrency(std::uint64_t concurrency) noexcept;

// The stored concurrency text as a value 1..10: 5 when it is not an optional
// "+" and ASCII digits fitting 64 bits, otherwise clamped (0 -> 1, >10 -> 10).
std::uint32_t parse_async_concurrency(std::string_view stored);
// The default concurrency of queued synthesis: 5 without a row.
Result<std::uint32_t> load_async_concurrency(Database& db);

// ---- command bodies (take the `db` lock themselves) ----

// Error texts: "poisoned lock: another task failed inside" or the engine's text.
std::expected<std::string, std::string> store_service_base(const AppState& state, std::string_view base);
std::expected<std::uint32_t, std::string> store_async_concurrency(const AppState& state, std::uint32_t concurrency);

struct Defaults {
    std::string service_base;
    std::uint32_t async_concurrency = kDefaultAsyncConcurrency;
};
std::expected<Defaults, std::string> build_defaults(const AppState& state);
// {"asrEndpoint":..,"asyncConcurrency":..,"serviceBase":..,"ttsDesignEndpoint":..,
//  "ttsEndpoint":..,"voicesEndpoint":..}: compact, keys in this order.
std::string defaults_to_json(const Defaults& defaults);

// ---- commands, as the dispatcher calls them ----

struct SaveServiceBaseArgs {
    std::string base;
};
// save_service_base {base}: the stored base as plain text (answered as a JSON string).
std::expected<std::string, std::string> save_service_base(const AppHandle& app, const SaveServiceBaseArgs& args);

struct SaveAsyncConcurrencyArgs {
    std::uint32_t concurrency = 0;
};
// save_async_concurrency {concurrency}: the stored value (answered as a JSON number).
std::expected<std::uint32_t, std::string> save_async_concurrency(const AppHandle& app,
                                                                 const SaveAsyncConcurrencyArgs& args);
// get_defaults: the answer's compact JSON text, ready to send as is.
std::expected<std::string, std::string> get_defaults(const AppHandle& app);

}  // namespace tavro
