#pragma once
// Operations of the window itself that the page reaches through the command
// bridge under names starting with "shell:" (the command table stays exact).

#include <string>

#include <nlohmann/json.hpp>

#include "dispatch/dispatcher.hpp"
#include "shell/shell_state.hpp"

namespace tavro {

inline constexpr std::string_view kShellOpPrefix = "shell:";
// Answers the calls the page made so far (itself not included): entries
// {command, step: "call"} and {command, step: "answer", ok}, in order.
inline constexpr std::string_view kCommandLogOp = "shell:test_command_log";
// Answers the launcher's requests so far: entries {call: "show_item" or
// "open_uri", uri}, in order.
inline constexpr std::string_view kLauncherLogOp = "shell:test_launcher_log";

// Runs on the main thread. "shell:test_queue_dialog_answer",
// "shell:test_emit_events" and the two logs exist only with --automation; an
// unknown operation is answered like an unknown command.
void run_shell_op(ShellState& shell, const std::string& op, const nlohmann::json& args, Responder respond);

}  // namespace tavro
