#pragma once
// The command table: every command the page may call, where it runs, its
// argument struct and what it calls. Adding a command is adding one row in
// command_table.cpp (the comment at its top shows the pattern).

#include <functional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/job_runner.hpp"
#include "dispatch/command_args.hpp"
#include "dispatch/dispatcher.hpp"

namespace tavro {

// Where a command runs. Everything but `caller` answers later, from the
// thread it ran on.
enum class RunKind {
    caller,           // on the thread that delivers the call, answered before invoke_handler
                      // returns (the dialogs: when the dialog closes)
    pool,             // a thread of the fixed worker pool: short bodies only
    own_thread,       // a fresh thread of its own, which runs the long body itself
    blocking_thread,  // a fresh thread of its own runs the row's check; the dispatcher then runs the
                      // job the check settled on a fresh "tavro-blocking" thread and waits for it
                      // (rows made by blocking_row)
};

// A body that answers by its return value (every row but the dialogs). It
// receives the call's arguments already decoded by the row's ArgSpecs.
using CommandBody = std::function<Reply(const AppHandle&, DecodedArgs&)>;
// A blocking row's job, settled by its check: runs on a "tavro-blocking" thread.
using BlockingJob = std::move_only_function<Reply()>;
// A blocking row's check: runs on the call's own thread and answers the job,
// or the call's error (nothing then runs on the blocking thread).
using BlockingCheck = std::function<std::expected<BlockingJob, std::string>(const AppHandle&, DecodedArgs&)>;
// A caller-thread body that answers through the responder, possibly later
// (the dialogs, the window's own operations).
using DeferredBody = std::function<void(const AppHandle&, DecodedArgs&, Responder)>;

struct CommandRow {
    std::string_view name;
    RunKind run = RunKind::pool;
    bool needs_state = false;  // the shared AppState is injected
    std::vector<ArgSpec> args;  // made from the command's ArgFields: keys in decoding order
    CommandBody body;
    DeferredBody deferred;  // set instead of `body` by responder_row
    // What the call answers when its thread does not complete: "任务中断：…",
    // "导入中断：…" (import_text_file) or the bare description (recognition batches).
    Interruption interruption = Interruption::Task;
    BlockingCheck check;  // set instead of `body` by blocking_row
};

// A row whose body takes the command's argument struct, decoded by `args`.
template <class Struct, class... Fields>
CommandRow command_row(std::string_view name, RunKind run, bool needs_state, const ArgFields<Struct, Fields...>& args,
                       std::type_identity_t<std::function<Reply(const AppHandle&, Struct)>> body,
                       Interruption interruption = Interruption::Task) {
    CommandBody erased = [args, body = std::move(body)](const AppHandle& app, DecodedArgs& values) {
        return body(app, args.take(values));
    };
    return CommandRow{name, run, needs_state, args.specs(), std::move(erased), {}, interruption, {}};
}

// A row without arguments.
CommandRow command_row(std::string_view name, RunKind run, bool needs_state,
                       std::function<Reply(const AppHandle&)> body, Interruption interruption = Interruption::Task);

// A row that runs on the caller's thread and answers through its responder,
// now or later: a dialog answers when it closes, the window's updater from a
// thread of its own.
template <class Struct, class... Fields>
CommandRow responder_row(std::string_view name, const ArgFields<Struct, Fields...>& args,
                      std::type_identity_t<std::function<void(const AppHandle&, Struct, Responder)>> body) {
    DeferredBody erased = [args, body = std::move(body)](const AppHandle& app, DecodedArgs& values, Responder respond) {
        body(app, args.take(values), std::move(respond));
    };
    return CommandRow{name, RunKind::caller, false, args.specs(), {}, std::move(erased), Interruption::Task, {}};
}
CommandRow responder_row(std::string_view name, std::function<void(const AppHandle&, Responder)> body);

const std::vector<CommandRow>& command_table();
// The row of a name (exact, case-sensitive match), or nullptr.
const CommandRow* find_command(std::string_view name);

namespace detail {
template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};
}  // namespace detail

// A blocking_thread row: check(app, Struct) runs on the call's own thread and
// returns the settled job input (or std::expected of it, whose error, a text
// or an Error's outermost message, is the call's answer); job(app, input) then
// runs on a "tavro-blocking" thread and returns the Reply. A check that cannot
// fail may return the input plainly.
template <class Struct, class... Fields, class Check, class Job>
CommandRow blocking_row(std::string_view name, bool needs_state, const ArgFields<Struct, Fields...>& args, Check check,
                        Job job) {
    BlockingCheck erased = [args, check = std::move(check), job = std::move(job)](
                               const AppHandle& app, DecodedArgs& values) -> std::expected<BlockingJob, std::string> {
        auto checked = check(app, args.take(values));
        auto settle = [&](auto input) {
            return BlockingJob([app, job, input = std::move(input)]() mutable -> Reply { return job(app, std::move(input)); });
        };
        if constexpr (detail::IsExpected<decltype(checked)>::value) {
            if (!checked) return std::unexpected(reply_error_text(std::move(checked.error())));
            return settle(std::move(*checked));
        } else {
            return settle(std::move(checked));
        }
    };
    CommandRow row{name, RunKind::blocking_thread, needs_state, args.specs(), {}, {}, Interruption::Task, {}};
    row.check = std::move(erased);
    return row;
}

// Runs a call of a given row the way invoke_handler runs table rows. The row
// must outlive the call's answer (table rows live for the whole process).
void invoke_row(const AppHandle& app, const CommandRow& row, Request request);

// "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command"
std::string state_not_managed_text(std::string_view command);

}  // namespace tavro
