/*
 * Serves a test run: thread-safe queues of answers for message boxes and script dialogs, the
 * answering of the program's own script dialog, and the "shell:test_*" rows. Each take_* call
 * removes the oldest queued answer under the shared mutex, so each answer is used once, in the
 * order queued, and an empty queue yields none. A script dialog is recorded at once. A heap
 * PendingTestAnswer then passes from the dialog's first "draw" to a low-priority idle, which
 * writes the screenshot, logs the record and sends the response.
 */
#include "shell/automation_hooks.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "updates/update_services.hpp"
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
    // Oldest first: queuing true then false answers the next two boxes true, then false.
    const bool ok = message_answers_.front();
    message_answers_.pop_front();
    return ok;
}

void AutomationHooks::queue_script_dialog_answer(ScriptDialogTestAnswer answer) {
    std::lock_guard lock(mutex_);
    script_dialog_answers_.push_back(std::move(answer));
}

std::optional<ScriptDialogTestAnswer> AutomationHooks::take_script_dialog_answer() {
    std::lock_guard lock(mutex_);
    if (script_dialog_answers_.empty()) return std::nullopt;
    ScriptDialogTestAnswer answer = std::move(script_dialog_answers_.front());
    script_dialog_answers_.pop_front();
    return answer;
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

constexpr auto kScriptDialogAnswer = args_of(field("ok", &ScriptDialogTestAnswer::ok),
                                             field("screenshot", &ScriptDialogTestAnswer::screenshot));

// Sends `count` "tts-progress" events from a thread of its own (an
// own_thread row), as a run would, then answers: for measuring and checking
// event delivery. With `perSecond` they are spread at that pace, as a long
// run sends them; without it they go out at once.
Reply emit_events(const AppHandle& app, EmitEventsArgs args) {
    // Compares the optional: true only when perSecond was given as 0, which would divide by zero
    // below. A missing perSecond is not equal to 0, so it passes and every event goes out at once.
    if (args.per_second == 0u)
        return std::unexpected(invalid_args_text("perSecond", "shell:test_emit_events", "expected a positive count"));
    // Widened to 64 bits so i * 1'000'000 cannot overflow. The largest 32-bit count times a
    // million is about 4.3e15.
    const std::uint64_t n = args.count;
    const std::uint64_t per_second = args.per_second.value_or(0);
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < n; ++i) {
        // Event i is due i/perSecond seconds after one fixed start, so sleep overshoot does not
        // accumulate. With perSecond 4, event 0 goes at once and event 3 at 750,000 us.
        if (per_second > 0) std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / per_second));
        // overallProgress runs from 1/n to 1 (n = 4: 0.25, 0.5, 0.75, 1.0). With count 0 the loop
        // is skipped, so n is never a zero divisor.
        const Json payload = {{"taskId", "bench"},     {"status", "running"}, {"overallProgress", double(i + 1) / double(n)},
                              {"currentIndex", i},     {"total", n},          {"message", ""},
                              {"audioPath", nullptr}, {"mergedPath", nullptr}, {"taskProgress", nullptr}};
        app.events->send(PageEvent::tts_progress, payload.dump());
    }
    return null_reply();
}

Json button_label(GtkDialog* dialog, gint response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
    return button ? Json(gtk_button_get_label(GTK_BUTTON(button))) : Json(nullptr);
}

// What the X server shows of `area` (the dialog over it: no window manager
// stacks them otherwise), as a PNG; the error text when it cannot be written.
std::optional<std::string> write_screen_png(GtkWindow* area, const std::string& path) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkRectangle r{0, 0, gdk_window_get_width(root), gdk_window_get_height(root)};
    // Frame extents take in any decorations, so the capture covers the whole main window and the
    // dialog drawn over it.
    if (area && gtk_widget_get_window(GTK_WIDGET(area))) gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(area)), &r);
    // Waits until the X server has processed every pending request, so the pixels read next
    // include the frame just drawn.
    gdk_display_sync(gdk_display_get_default());
    // Reads from the root window rather than the main window, so whatever lies on top inside the
    // rectangle, the dialog included, is captured.
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, r.x, r.y, r.width, r.height);
    if (!pixels) return "nothing to capture";
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixels, path.c_str(), "png", &error, nullptr);
    g_object_unref(pixels);
    if (saved) return std::nullopt;
    std::string text = error ? error->message : "not saved";
    g_clear_error(&error);
    return text;
}

// Heap-allocated once per answered dialog. The draw handler owns it until the first draw, then the
// idle does and deletes it.
struct PendingTestAnswer {
    AutomationHooks& hooks;
    GtkWindow* main;
    GtkDialog* dialog;  // referenced until answered
    ScriptDialogTestAnswer answer;
    Json record;
    gulong draw_handler = 0;
};

// After the dialog's first frame is on the screen: the idle runs once the
// frame that drew it has been flushed.
gboolean answer_when_drawn(gpointer data) {
    // Takes ownership of the allocation made in answer_script_dialog_for_test; it is freed when
    // this callback returns.
    std::unique_ptr<PendingTestAnswer> pending(static_cast<PendingTestAnswer*>(data));
    if (pending->answer.screenshot) {
        const auto failed = write_screen_png(pending->main, *pending->answer.screenshot);
        // On success the record keeps the path; otherwise it gets the error text prefixed by
        // "failed: ". Either replaces the null set when the record was made.
        pending->record["screenshot"] = failed ? Json("failed: " + *failed) : Json(*pending->answer.screenshot);
    }
    // Logged before the response is sent, so the entry exists before anything the response
    // triggers runs.
    pending->hooks.script_dialog_log.add(std::move(pending->record));
    gtk_dialog_response(pending->dialog, pending->answer.ok ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
    g_object_unref(pending->dialog);
    return G_SOURCE_REMOVE;
}

gboolean on_first_draw(GtkWidget* widget, cairo_t*, gpointer data) {
    auto* pending = static_cast<PendingTestAnswer*>(data);
    // Only the first draw counts. Left connected, each redraw would queue another idle carrying
    // the same pending, which the first idle frees.
    g_signal_handler_disconnect(widget, pending->draw_handler);
    // Low priority runs after GTK's redraw work, so the frame that drew the dialog is flushed
    // before the screenshot.
    g_idle_add_full(G_PRIORITY_LOW, answer_when_drawn, pending, nullptr);
    return FALSE;
}

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
    // The text is null when the clipboard holds no text, and the reply is then JSON null.
    auto* respond = static_cast<Responder*>(data);
    (*respond)(json_value_reply(text ? Json(text) : Json(nullptr)));
    // The Responder was heap-allocated by the clipboard row; it is answered once and freed here.
    delete respond;
}

}  // namespace

void answer_script_dialog_for_test(AutomationHooks& hooks, GtkWindow* main, GtkDialog* dialog,
                                   ScriptDialogTestAnswer answer) {
    gchar* message = nullptr;
    // The "text" property comes back as a newly allocated copy, which is freed once the record
    // holds it.
    g_object_get(dialog, "text", &message, nullptr);
    // overMainWindow is false whenever main is null. screenshot starts null and is filled in after
    // the draw.
    Json record = {{"title", gtk_window_get_title(GTK_WINDOW(dialog))},
                   {"message", message ? message : ""},
                   {"ok", button_label(dialog, GTK_RESPONSE_OK)},
                   {"cancel", button_label(dialog, GTK_RESPONSE_CANCEL)},
                   {"modal", gtk_window_get_modal(GTK_WINDOW(dialog)) == TRUE},
                   {"overMainWindow", main && gtk_window_get_transient_for(GTK_WINDOW(dialog)) == main},
                   {"screenshot", nullptr}};
    g_free(message);
    // Keeps the dialog alive until answer_when_drawn responds and releases it.
    g_object_ref(dialog);
    auto* pending = new PendingTestAnswer{hooks, main, dialog, std::move(answer), std::move(record)};
    // Connected after the default handler, so on_first_draw runs once the dialog has drawn itself.
    // The stored id lets it disconnect.
    pending->draw_handler = g_signal_connect_after(dialog, "draw", G_CALLBACK(on_first_draw), pending);
}

std::vector<CommandRow> automation_rows(ShellState& shell) {
    using R = RunKind;
    constexpr bool no_state = false;
    // Requires shell.automation to be set. The rows hold a reference to its AutomationHooks, which
    // has to outlive them.
    AutomationHooks& hooks = *shell.automation;
    // clang-format off
    return {
        command_row("shell:test_queue_dialog_answer", R::caller, no_state, kDialogAnswer, [&hooks](const AppHandle&, DialogAnswerArgs a) {
            // A null answer cancels the next file dialog; a path is returned as its choice.
            hooks.dialogs->queue_answer(std::move(a.answer));
            return null_reply();
        }),
        command_row(kCommandLogOp, R::caller, no_state, [&hooks](const AppHandle&) { return json_value_reply(hooks.command_log->entries()); }),
        command_row("shell:test_launcher_log", R::caller, no_state, [&hooks](const AppHandle&) { return json_value_reply(hooks.launcher_log->entries()); }),
        command_row("shell:test_emit_events", R::own_thread, no_state, kEmitEvents, emit_events),
        command_row("shell:test_update_source", R::caller, no_state, kUpdateSource, [](const AppHandle& app, UpdateSourceArgs a) {
            app.update_services->source.set(UpdateSource{std::move(a.manifest_url), std::move(a.public_key)});
            return null_reply();
        }),
        command_row("shell:test_queue_message_answer", R::caller, no_state, kMessageAnswer, [&hooks](const AppHandle&, MessageAnswerArgs a) {
            hooks.queue_message_answer(a.ok);
            return null_reply();
        }),
        command_row("shell:test_message_log", R::caller, no_state, [&hooks](const AppHandle&) { return json_value_reply(hooks.message_log.entries()); }),
        command_row("shell:test_answer_script_dialog", R::caller, no_state, kScriptDialogAnswer, [&hooks](const AppHandle&, ScriptDialogTestAnswer a) {
            hooks.queue_script_dialog_answer(std::move(a));
            return null_reply();
        }),
        command_row("shell:test_script_dialog_log", R::caller, no_state, [&hooks](const AppHandle&) { return json_value_reply(hooks.script_dialog_log.entries()); }),
        command_row("shell:test_restart_log", R::caller, no_state, [&hooks](const AppHandle&) { return json_value_reply(hooks.restart_log.entries()); }),
        responder_row("shell:test_clipboard_text", [](const AppHandle&, Responder respond) {
            // Asynchronous: the Responder moves to the heap, and on_clipboard_text answers and
            // frees it when GTK delivers the text.
            gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text, new Responder(std::move(respond)));
        }),
    };
    // clang-format on
}

}  // namespace tavro
