#pragma once
// Turns command results into the JSON text the page receives.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/json_writer.hpp"
#include "core/records_json.hpp"
#include "dispatch/dispatcher.hpp"

namespace tavro {

inline std::string json_string(std::string_view text) {
    std::string out;
    tavro::json::append_string(out, text);
    return out;
}

inline Reply null_reply() { return std::string("null"); }

// A result that is nothing: null.
template <class E>
Reply unit_reply(std::expected<void, E> result) {
    if (!result) return std::unexpected(reply_error_text(std::move(result.error())));
    return null_reply();
}

// A result that is plain text: a JSON string.
template <class E>
Reply text_reply(std::expected<std::string, E> result) {
    if (!result) return std::unexpected(reply_error_text(std::move(result.error())));
    return json_string(*result);
}

// A result that is already JSON text: sent as it is.
inline Reply json_reply(std::expected<std::string, std::string> result) { return result; }

inline Reply count_reply(std::expected<std::uint32_t, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return std::to_string(*result);
}

// A record (or list of records): its compact writer.
template <class Record, class E>
Reply record_reply(std::expected<Record, E> result) {
    if (!result) return std::unexpected(reply_error_text(std::move(result.error())));
    return to_json(*result);
}

// A record or nothing: its compact writer, or null.
template <class Record, class E>
Reply optional_record_reply(std::expected<std::optional<Record>, E> result) {
    if (!result) return std::unexpected(reply_error_text(std::move(result.error())));
    return *result ? to_json(**result) : std::string("null");
}

// A free-form JSON value (the window's records and offers); text that is not
// UTF-8 is replaced, never thrown on.
inline Reply json_value_reply(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A dialog's answer: the path as a JSON string, or null when cancelled.
inline std::string optional_text_json(const std::optional<std::string>& text) {
    return text ? json_string(*text) : std::string("null");
}

}  // namespace tavro
