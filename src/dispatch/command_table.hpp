#pragma once
// The command table: every command the page may call, its arguments in
// decoding order, how it runs and what it calls. Adding a command is adding
// one row in command_table.cpp.

#include <functional>
#include <string_view>
#include <vector>

#include "core/job_runner.hpp"
#include "dispatch/command_args.hpp"
#include "dispatch/dispatcher.hpp"

namespace tavro {

enum class RunKind {
    sync,         // on the delivering thread, answered before invoke_handler returns
                  // (dialogs: when the dialog closes)
    task,         // a worker-pool task: short bodies only
    task_thread,  // a thread of its own, on which the command function makes its checks
                  // and then waits for its body on a fresh "tavro-blocking" thread
                  // (run_on_blocking_thread; see on_blocking_thread below)
    task_pool,    // a thread of its own running a long body
};

// A body that answers by its return value (every kind but the dialogs).
using CommandBody = std::function<Reply(const AppHandle&, Args&)>;
// A sync body that answers through the responder, possibly later (the dialogs).
using DeferredBody = std::function<void(const AppHandle&, Args&, Responder)>;

struct CommandRow {
    std::string_view name;
    RunKind run = RunKind::task;
    bool needs_state = false;  // the shared AppState is injected
    std::vector<ArgSpec> args;
    CommandBody body;
    DeferredBody deferred;  // set instead of `body` for the dialogs
    // What the call answers when its thread does not complete: "任务中断：…",
    // "导入中断：…" (import_text_file) or the bare description (recognition batches).
    Interruption interruption = Interruption::Task;
};

const std::vector<CommandRow>& command_table();
// The row of a name (exact, case-sensitive match), or nullptr.
const CommandRow* find_command(std::string_view name);

// For a "task + thread" command function that does not start its
// "tavro-blocking" thread itself: runs the whole body there.
CommandBody on_blocking_thread(CommandBody body);

// Runs a call of a given row the way invoke_handler runs table rows. The row
// must outlive the call's answer (table rows live for the whole process).
void invoke_row(const AppHandle& app, const CommandRow& row, Request request);

// "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command"
std::string state_not_managed_text(std::string_view command);

}  // namespace tavro
