#include "shell/automation_hooks.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "core/update_source.hpp"
#include "dispatch/replies.hpp"
#include "shell/shell_state.hpp"

namespace tavro {

void AutomationHooks::queue_message_answer(bool ok) {
    std::lock_guard lock(mutex_);
    message_answers_.push_back(ok);
}

std::optional<bool> AutomationHooks::take_message_answer() {
    std::lock_guard lock(mutex_);
    if (message_answers_.empty()) return std::nullopt;
    const bool ok = message_answers_.front();
    message_answers_.pop_front();
    return ok;
}

namespace {

using Json = nlohmann::json;

struct DialogAnswerArgs {
    std::optional<std::string> answer;  // null: the dialog is cancelled
};
constexpr auto kDialogAnswer = args_of(field("answer", &DialogAnswerArgs::answer));

struct EmitEventsArgs {
    std::uint32_t count = 0;
    std::optional<std::uint32_t> per_second;
};
constexpr auto kEmitEvents =
    args_of(field("count", &EmitEventsArgs::count), field("perSecond", &EmitEventsArgs::per_second));

struct UpdateSourceArgs {
    std::string manifest_url;
    std::string public_key;
};
constexpr auto kUpdateSource = args_of(field("manifestUrl", &UpdateSourceArgs::manifest_url),
                                       field("publicKey", &UpdateSourceArgs::public_key));

struct MessageAnswerArgs {
    bool ok = false;
};
constexpr auto kMessageAnswer = args_of(field("ok", &MessageAnswerArgs::ok));

// Sends `count` "tts-progress" events from a worker thread, as a run would,
// then answers: for measuring and checking event delivery. With `perSecond`
// they are spread at that pace, as a long run sends them; without it they go
// out at once.
void emit_events(const AppHandle& app, EmitEventsArgs args, Responder respond) {
    if (args.per_second == 0u)
        return respond(std::unexpected(invalid_args_text("perSecond", "shell:test_emit_events", "expected a positive count")));
    std::thread([events = app.events, n = std::uint64_t{args.count}, per_second = std::uint64_t{args.per_second.value_or(0)},
                 respond = std::move(respond)] {
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t i = 0; i < n; ++i) {
            if (per_second > 0) std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / per_second));
            const Json payload = {{"taskId", "bench"},     {"status", "running"}, {"overallProgress", double(i + 1) / double(n)},
                                  {"currentIndex", i},     {"total", n},          {"message", ""},
                                  {"audioPath", nullptr}, {"mergedPath", nullptr}, {"taskProgress", nullptr}};
            events->send(PageEvent::tts_progress, payload.dump());
        }
        respond(null_reply());
    }).detach();
}

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
    auto* respond = static_cast<Responder*>(data);
    (*respond)(json_value_reply(text ? Json(text) : Json(nullptr)));
    delete respond;
}

}  // namespace

std::vector<CommandRow> automation_rows(ShellState& shell) {
    using R = RunKind;
    constexpr bool no_state = false;
    AutomationHooks& hooks = *shell.automation;
    // clang-format off
    return {
        command_row("shell:test_queue_dialog_answer", R::caller, no_state, kDialogAnswer, [&hooks](const AppHandle&, DialogAnswerArgs a) {
            hooks.dialogs->queue_answer(std::move(a.answer));
            return null_reply();
        }),
        command_row(kCommandLogOp, R::caller, no_state, [&hooks](const AppHandle&) { return json_value_reply(hooks.command_log->entries()); }),
        command_row("shell:test_launcher_log", R::caller, no_state, [&hooks](const AppHandle&) { return json_value_reply(hooks.launcher_log->entries()); }),
        responder_row("shell:test_emit_events", kEmitEvents, emit_events),
        command_row("shell:test_update_source", R::caller, no_state, kUpdateSource, [](const AppHandle& app, UpdateSourceArgs a) {
            app.update_source->set(UpdateSource{std::move(a.manifest_url), std::move(a.public_key)});
            return null_reply();
        }),
        command_row("shell:test_queue_message_answer", R::caller, no_state, kMessageAnswer, [&hooks](const AppHandle&, MessageAnswerArgs a) {
            hooks.queue_message_answer(a.ok);
            return null_reply();
        }),
        command_row("shell:test_message_log", R::caller, no_state, [&hooks](const AppHandle&) { return json_value_reply(hooks.message_log.entries()); }),
        command_row("shell:test_restart_log", R::caller, no_state, [&hooks](const AppHandle&) { return json_value_reply(hooks.restart_log.entries()); }),
        responder_row("shell:test_clipboard_text", [](const AppHandle&, Responder respond) {
            gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text, new Responder(std::move(respond)));
        }),
    };
    // clang-format on
}

}  // namespace tavro
