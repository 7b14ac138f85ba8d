/*
 * Implements the desktop rows the page calls: message boxes, clipboard writes and restarts. A
 * message box answers asynchronously: its Responder moves to the heap, and the dialog's "response"
 * handler replies once and frees it. Under automation each box is logged first, and a queued
 * answer replies without any dialog. A restart releases the single-instance D-Bus name and hands
 * the process to exec_restart; under automation it is only logged.
 */
#include "shell/desktop_commands.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <string>

#include "core/logging.hpp"
#include "core/startup.hpp"
#include "dispatch/replies.hpp"
#include "shell/automation_hooks.hpp"
#include "shell/message_dialogs.hpp"
#include "shell/restart.hpp"
#include "shell/shell_state.hpp"

namespace tavro {

namespace {

struct MessageBoxArgs {
    std::optional<std::string> title;
    std::optional<std::string> message;
    std::optional<std::string> kind;  // "info" (when missing), "warning" or "error"
};
constexpr auto kMessageBox = args_of(field("title", &MessageBoxArgs::title), field("message", &MessageBoxArgs::message),
                                     field("kind", &MessageBoxArgs::kind));

struct ClipboardArgs {
    std::string text;
};
constexpr auto kClipboard = args_of(field("text", &ClipboardArgs::text));

// ---- message box ----

GtkMessageType message_type(const std::string& kind) {
    // Any other kind, misspellings included, shows as info.
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    // Only the OK button gives true; Cancel or closing the window gives false. The Responder is
    // freed before the dialog is destroyed.
    auto* respond = static_cast<Responder*>(data);
    (*respond)(std::string(response == GTK_RESPONSE_OK ? "true" : "false"));
    delete respond;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void message_box(ShellState& shell, MessageBoxArgs args, Responder respond) {
    const std::string title = args.title.value_or("");
    const std::string message = args.message.value_or("");
    const std::string kind = args.kind.value_or("info");
    if (shell.automation) {
        // Logged before the queue is consulted, so boxes answered from the queue and real ones
        // both appear in message_log.
        shell.automation->message_log.add({{"title", title}, {"message", message}, {"kind", kind}});
        // With the queue empty, the real dialog below is shown even under automation.
        if (const auto ok = shell.automation->take_message_answer()) return respond(std::string(*ok ? "true" : "false"));
    }
    // The text is shown as it is, never read as markup (release notes come
    // from the unsigned manifest).
    GtkWidget* dialog = make_message_dialog(shell.window, message_type(kind), message, DialogButtons::ok_cancel);
    // An empty or missing title keeps the dialog's default title.
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new Responder(std::move(respond)));
    gtk_widget_show(dialog);
}

// ---- restart ----

// Gives up the single-instance name before the new image registers it
// again; the bus would otherwise notice the closed connection only some time
// after the new process asked, and the new process would hand over to the
// one that is gone.
void release_instance_name(GApplication* application) {
    GDBusConnection* bus = application ? g_application_get_dbus_connection(application) : nullptr;
    // With no application or no bus connection there is no name to release.
    if (!bus) return;
    // Waits at most 2000 ms. A failed call is passed over and the restart goes ahead.
    GVariant* result = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "ReleaseName",
                                                   g_variant_new("(s)", kAppIdentifier), G_VARIANT_TYPE("(u)"),
                                                   G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (result) g_variant_unref(result);
}

Reply restart(ShellState& shell, const RestartTarget& target) {
    if (shell.automation) {
        // The restart is not run, so the test's process keeps going and the call answers null.
        shell.automation->restart_log.add({{"executable", target.executable.string()}, {"args", target.args}});
        return null_reply();
    }
    if (auto logger = spdlog::get(kLoggerName)) {
        logger->info("重新启动：{}", target.executable.string());
        // Flushed now because, once the process is replaced, anything still buffered would not be
        // written.
        logger->flush();
    }
    release_instance_name(G_APPLICATION(shell.application));
    const std::string reason = exec_restart(target);
    // Reaching here means exec_restart returned, which the code treats as failure, with its reason
    // text.
    return std::unexpected("重新启动失败：" + reason);
}

}  // namespace

std::vector<CommandRow> desktop_rows(ShellState& shell) {
    using R = RunKind;
    constexpr bool no_state = false;
    // clang-format off
    return {
        command_row("shell:restart", R::caller, no_state, [&shell, target = RestartTarget::of_this_process()](const AppHandle&) { return restart(shell, target); }),
        responder_row("shell:message_box", kMessageBox, [&shell](const AppHandle&, MessageBoxArgs a, Responder respond) { message_box(shell, std::move(a), std::move(respond)); }),
        command_row("shell:clipboard_write_text", R::caller, no_state, kClipboard, [](const AppHandle&, ClipboardArgs a) {
            // The explicit byte length copies the text as given rather than stopping at its first
            // NUL.
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), a.text.c_str(), static_cast<gint>(a.text.size()));
            return null_reply();
        }),
    };
    // clang-format on
}

}  // namespace tavro
