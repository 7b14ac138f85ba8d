#pragma once
// The one entry point of the page's commands: a call names a command, carries
// its arguments and a way to answer. The window shell hands every call here.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/error.hpp"

namespace tavro {

// A command's answer: its JSON value as compact text ("null" for nothing),
// or the one error string the page's call is rejected with.
using Reply = std::expected<std::string, std::string>;

// The text a failed call is rejected with: a text error as it is, a chained
// Error as its outermost message (the chain is for the log only).
inline std::string reply_error_text(std::string text) { return text; }
inline std::string reply_error_text(Error error) { return error_to_string(std::move(error)); }

// Answers one call. Called exactly once per handled call, from any thread
// (the shell moves it onto its own thread).
using Responder = std::function<void(Reply)>;

// The arguments of a call: a JSON value (an object keyed by camelCase names),
// or raw bytes, which no command accepts as its arguments.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct Request {
    std::string command;  // matched exactly and case-sensitively
    Payload args = nlohmann::json::object();
    Responder respond;
};

// Routes one call. Returns false for a name that is not a command; the call
// is then dropped unanswered and the shell answers it with
// command_not_found_text. Returns true otherwise: the call is answered (now,
// or later from a worker thread) exactly once through request.respond.
bool invoke_handler(const AppHandle& app, Request request);

// The shell's answer for a name the dispatcher does not know.
std::string command_not_found_text(std::string_view command);

}  // namespace tavro
