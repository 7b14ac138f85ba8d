#include "dispatch/dispatcher.hpp"

#include <fmt/format.h>

#include <memory>

#include "core/job_runner.hpp"
#include "dispatch/command_table.hpp"

namespace tavro {

namespace {

// The injected state, then the arguments in table order; the first failure
// is the call's answer.
std::expected<DecodedArgs, std::string> take_inputs(const AppHandle& app, const CommandRow& row, const Payload& payload) {
    if (row.needs_state && !app.state) return std::unexpected(state_not_managed_text(row.name));
    return decode_args(payload, row.name, row.args);
}

// Both kinds of own thread are a fresh thread for this call; a blocking_thread
// row's job then gets a "tavro-blocking" thread of its own (run_body).
Placement placement_of(RunKind run) { return run == RunKind::pool ? Placement::Pool : Placement::OwnThread; }

// A row's body on the thread the call runs on. A blocking row checks here and
// waits here for its job on the blocking thread: a job that throws answers
// "后台任务异常退出", a check that throws the row's interruption text.
Reply run_body(const AppHandle& app, const CommandRow& row, DecodedArgs& args) {
    if (row.run != RunKind::blocking_thread) return row.body(app, args);
    auto job = row.check(app, args);
    if (!job) return std::unexpected(std::move(job.error()));
    return run_on_blocking_thread(std::move(*job));
}

void run_on_caller(const AppHandle& app, const CommandRow& row, Request& request) {
    auto args = take_inputs(app, row, request.args);
    if (!args) return request.respond(std::unexpected(std::move(args.error())));
    if (row.deferred) return row.deferred(app, *args, std::move(request.respond));
    request.respond(row.body(app, *args));
}

void start_task(const AppHandle& app, const CommandRow& row, Request request) {
    if (app.executor == nullptr) {
        // Nothing to run commands on: a start-up fault like a missing state.
        auto args = take_inputs(app, row, request.args);
        if (!args) return request.respond(std::unexpected(std::move(args.error())));
        return request.respond(std::unexpected(fmt::format("command runtime not started for command `{}`", row.name)));
    }
    auto payload = std::make_shared<Payload>(std::move(request.args));
    CommandExecutor::Answer<std::string> answer = [respond = std::move(request.respond)](Reply reply) {
        respond(std::move(reply));
    };
    CommandExecutor::Body<std::string> body = [app, &row, payload]() -> Reply {
        auto args = take_inputs(app, row, *payload);
        if (!args) return std::unexpected(std::move(args.error()));
        return run_body(app, row, *args);
    };
    app.executor->run<std::string>(placement_of(row.run), std::move(body), std::move(answer), row.interruption);
}

}  // namespace

void invoke_row(const AppHandle& app, const CommandRow& row, Request request) {
    if (row.run == RunKind::caller) run_on_caller(app, row, request);
    else start_task(app, row, std::move(request));
}

bool invoke_handler(const AppHandle& app, Request request) {
    const CommandRow* row = find_command(request.command);
    if (row == nullptr) return false;  // the shell answers "Command {} not found"
    invoke_row(app, *row, std::move(request));
    return true;
}

std::string command_not_found_text(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

}  // namespace tavro
