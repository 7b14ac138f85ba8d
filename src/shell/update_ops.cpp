/*
 * Answers the version tab's update, restart, message box and clipboard operations. run_update_op
 * matches the operation name and either answers at once or hands the blocking updater work to a
 * detached thread that answers when it is done. One UpdateShell, guarded by its mutex, links the
 * calls. update_check stores an offer under a new handle, update_download stores the verified
 * package under that same handle, and update_install takes the package out. Downloads register
 * under "update:<handle>" with the app's running-download registry, which is how update_cancel and
 * end_update_downloads reach them. With automation on, message boxes and restarts are recorded,
 * and test operations are accepted.
 */
#include "shell/update_ops.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "core/job_runner.hpp"
#include "core/logging.hpp"
#include "core/startup.hpp"
#include "core/updater.hpp"
#include "dispatch/command_args.hpp"
#include "shell/automation_record.hpp"
#include "shell/restart.hpp"
#include "shell/shell_state.hpp"

namespace tavro {

using nlohmann::json;

// State shared by every update operation for the whole run; the restart target is resolved once,
// when the state is built.
struct UpdateShell {
    RestartTarget restart_target = RestartTarget::of_this_process();

    std::mutex mutex;  // guards what follows
    // Handles start at 1 and only grow, so each offer gets its own; a download is stored under its
    // offer's handle.
    std::uint64_t next_handle = 1;
    std::map<std::uint64_t, UpdateOffer> offers;
    std::map<std::uint64_t, std::shared_ptr<DownloadedUpdate>> downloads;

    // only with --automation
    bool automation = false;
    // Answers queued by test_queue_message_answer, taken front first by message_box; when none is
    // queued, a real dialog is shown.
    std::deque<bool> message_answers;
    AutomationRecord message_log;
    AutomationRecord restart_log;
};

std::shared_ptr<UpdateShell> make_update_shell(bool automation) {
    auto shell = std::make_shared<UpdateShell>();
    shell->automation = automation;
    return shell;
}

namespace {

constexpr const char* kDownloadEvent = "shell:update-download";

// Compact dump; invalid UTF-8 is replaced instead of making dump throw.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// nullopt when args is not an object, or the key is missing or not a string.
std::optional<std::string> text_arg(const json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Only unsigned JSON integers count, so a negative or fractional rid is refused.
std::optional<std::uint64_t> handle_arg(const json& args) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find("rid");
    if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

// Read on every call, so a source set through test_update_source applies to the calls that follow.
UpdaterSettings updater_settings(const AppHandle& app) {
    return UpdaterSettings::from(app.update_source->get(), app.exe_dir);
}

// Handle 3 gives "update:3"; the download and update_cancel must build the same key.
std::string download_key(std::uint64_t handle) { return "update:" + std::to_string(handle); }

// Runs a blocking updater step on a thread of its own and answers from it.
void run_detached(Responder respond, std::function<Reply()> body) {
    // Shared so that both the thread's lambda and the start-failure path below can reach the one
    // responder; only one of them calls it.
    auto answer = std::make_shared<Responder>(std::move(respond));
    auto thread = start_app_thread("tavro-update", [answer, body = std::move(body)] {
        // If body throws, the exception is swallowed and this default stays, so the page still
        // gets an answer.
        Reply reply = std::unexpected(std::string(kJobCrashedText));
        try {
            reply = body();
        } catch (...) {
        }
        (*answer)(std::move(reply));
    });
    if (!thread) return (*answer)(std::unexpected(detail::thread_start_failed_text(thread.error())));
    // Nobody joins the thread; the lambda carries everything it needs.
    thread->detach();
}

// Success answers the JSON text "null"; a failure answers its message.
Reply reply_of(const Status& status) {
    if (status) return std::string("null");
    return std::unexpected(status.error().message());
}

void log_failure(const char* what, const Error& error) {
    if (auto logger = spdlog::get(kLoggerName)) logger->warn("{}：{}", what, error.chain());
}

// ---- updater ----

void update_check(ShellState& shell, Responder respond) {
    // app and state are captured by value, so the thread does not depend on the caller's
    // ShellState.
    run_detached(std::move(respond), [app = shell.app, state = shell.updates]() -> Reply {
        auto checked = check_for_update(updater_settings(app));
        if (!checked) {
            log_failure("检查更新失败", checked.error());
            return std::unexpected(checked.error().message());
        }
        // No newer release: no handle is assigned.
        if (!*checked) return std::string("null");
        const UpdateOffer& offer = **checked;
        std::uint64_t handle = 0;
        {
            std::lock_guard lock(state->mutex);
            // Taken under the lock, so concurrent checks never share a handle: the first gets 1,
            // the next 2.
            handle = state->next_handle++;
            state->offers[handle] = offer;
        }
        return json_text({{"rid", handle},
                          {"version", offer.version},
                          {"currentVersion", offer.current_version},
                          {"notes", offer.notes},
                          {"date", offer.pub_date}});
    });
}

// The offer is copied out under the lock so the worker thread uses its own copy.
void update_download(ShellState& shell, std::uint64_t handle, Responder respond) {
    std::optional<UpdateOffer> offer;
    {
        std::lock_guard lock(shell.updates->mutex);
        if (auto it = shell.updates->offers.find(handle); it != shell.updates->offers.end()) offer = it->second;
    }
    // An unknown handle is refused at once, without starting a thread.
    if (!offer) return respond(std::unexpected(std::string("unknown update handle")));
    run_detached(std::move(respond), [app = shell.app, state = shell.updates, handle, offer = *offer]() -> Reply {
        // Every event carries the handle, so the page can match it to its download.
        auto send = [&](json payload) {
            payload["rid"] = handle;
            app.events->send(kDownloadEvent, json_text(payload));
        };
        UpdateProgress progress{
            [&](std::optional<std::uint64_t> total) {
                send({{"event", "Started"}, {"contentLength", total ? json(*total) : json(nullptr)}});
            },
            [&](std::uint64_t chunk) { send({{"event", "Progress"}, {"chunkLength", chunk}}); }};
        // Registered until its temporary folder is gone or handed over below.
        const RunningDownloads::Ticket ticket = app.downloads->begin(download_key(handle));
        UpdaterSettings settings = updater_settings(app);
        // The ticket's flag is what update_cancel raises for this handle's key.
        settings.cancel = ticket.flag();
        auto downloaded = download_update(settings, offer, progress);
        // A cancelled or failed download ends here, and no Finished event is sent.
        if (!downloaded) {
            log_failure("下载更新失败", downloaded.error());
            return std::unexpected(downloaded.error().message());
        }
        send({{"event", "Finished"}});
        // The lock is held until the lambda returns; downloading the same handle again replaces
        // the stored package.
        std::lock_guard lock(state->mutex);
        state->downloads[handle] = std::make_shared<DownloadedUpdate>(std::move(*downloaded));
        return std::string("null");
    });
}

// The package is taken out of the map under the lock, so a second install of the same handle is
// answered "not downloaded".
void update_install(ShellState& shell, std::uint64_t handle, Responder respond) {
    std::shared_ptr<DownloadedUpdate> update;
    {
        std::lock_guard lock(shell.updates->mutex);
        if (auto it = shell.updates->downloads.find(handle); it != shell.updates->downloads.end()) {
            update = it->second;
            shell.updates->downloads.erase(it);
        }
    }
    if (!update) return respond(std::unexpected(std::string("the update has not been downloaded")));
    // The captured shared_ptr keeps the package alive for the whole install, even if
    // end_update_downloads clears the map.
    run_detached(std::move(respond), [app = shell.app, update]() -> Reply {
        auto installed = install_update(updater_settings(app), *update);
        if (!installed) log_failure("安装更新失败", installed.error());
        else if (auto logger = spdlog::get(kLoggerName)) logger->info("已安装更新 v{}", update->version);
        return reply_of(installed);
    });
}

// ---- restart ----

// Gives up the single-instance name before the new image registers it
// again; the bus would otherwise notice the closed connection only some time
// after the new process asked, and the new process would hand over to the
// one that is gone.
void release_instance_name(GApplication* application) {
    // Without an application or a bus connection there is no name to release.
    GDBusConnection* bus = application ? g_application_get_dbus_connection(application) : nullptr;
    if (!bus) return;
    // Blocks for at most 2000 ms; the reply's contents are not used.
    GVariant* result = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "ReleaseName",
                                                   g_variant_new("(s)", kAppIdentifier), G_VARIANT_TYPE("(u)"),
                                                   G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (result) g_variant_unref(result);
}

void restart(ShellState& shell, Responder respond) {
    const RestartTarget& target = shell.updates->restart_target;
    // In automation the target is recorded and answered as done; nothing is executed.
    if (shell.updates->automation) {
        shell.updates->restart_log.add({{"executable", target.executable.string()}, {"args", target.args}});
        return respond(std::string("null"));
    }
    if (auto logger = spdlog::get(kLoggerName)) {
        logger->info("重新启动：{}", target.executable.string());
        // Flushed first, because the process image is about to be replaced.
        logger->flush();
    }
    release_instance_name(G_APPLICATION(shell.application));
    // Whatever reason exec_restart returns is answered as a failure.
    const std::string reason = exec_restart(target);
    respond(std::unexpected("重新启动失败：" + reason));
}

// ---- message box ----

GtkMessageType message_type(const std::string& kind) {
    // Any other kind, including a missing one, shows an info dialog.
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

// Fires once per dialog: OK answers true, and any other response (Cancel, closing the window)
// answers false. The heap responder is then freed and the dialog destroyed.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* respond = static_cast<Responder*>(data);
    (*respond)(std::string(response == GTK_RESPONSE_OK ? "true" : "false"));
    delete respond;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void message_box(ShellState& shell, const json& args, Responder respond) {
    // Missing or non-string arguments become empty strings, and kind becomes "info".
    const std::string title = text_arg(args, "title").value_or("");
    const std::string message = text_arg(args, "message").value_or("");
    const std::string kind = text_arg(args, "kind").value_or("info");
    // The call is logged even when no answer is queued; without a queued answer, control falls
    // through to a real dialog.
    if (shell.updates->automation) {
        shell.updates->message_log.add({{"title", title}, {"message", message}, {"kind", kind}});
        std::lock_guard lock(shell.updates->mutex);
        if (!shell.updates->message_answers.empty()) {
            const bool ok = shell.updates->message_answers.front();
            shell.updates->message_answers.pop_front();
            return respond(std::string(ok ? "true" : "false"));
        }
    }
    // "%s": the text is shown as it is, never read as markup (release notes
    // come from the unsigned manifest).
    GtkWidget* dialog = gtk_message_dialog_new(shell.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               message_type(kind), GTK_BUTTONS_OK_CANCEL, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Moved to the heap; on_message_response calls and deletes it.
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new Responder(std::move(respond)));
    gtk_widget_show(dialog);
}

// ---- clipboard ----

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
    auto* respond = static_cast<Responder*>(data);
    (*respond)(json_text(text ? json(text) : json(nullptr)));
    delete respond;
}

// True when `op` is a test operation and has been answered; false leaves `respond` untouched.
bool run_test_op(ShellState& shell, const std::string& op, const json& args, Responder& respond) {
    UpdateShell& state = *shell.updates;
    if (op == "shell:test_update_source") {
        const auto url = text_arg(args, "manifestUrl");
        const auto key = text_arg(args, "publicKey");
        if (!url) return respond(std::unexpected(invalid_args_text("manifestUrl", op, "expected a string"))), true;
        if (!key) return respond(std::unexpected(invalid_args_text("publicKey", op, "expected a string"))), true;
        // Replaces the source that every later updater_settings call reads.
        shell.app.update_source->set(UpdateSource{*url, *key});
        return respond(std::string("null")), true;
    }
    if (op == "shell:test_queue_message_answer") {
        const auto it = args.is_object() ? args.find("ok") : args.end();
        if (it == args.end() || !it->is_boolean())
            return respond(std::unexpected(invalid_args_text("ok", op, "expected a boolean"))), true;
        std::lock_guard lock(state.mutex);
        state.message_answers.push_back(it->get<bool>());
        return respond(std::string("null")), true;
    }
    if (op == "shell:test_message_log") return respond(json_text(state.message_log.entries())), true;
    if (op == "shell:test_restart_log") return respond(json_text(state.restart_log.entries())), true;
    if (op == "shell:test_clipboard_text") {
        // The answer comes asynchronously; on_clipboard_text frees the heap responder.
        gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text,
                                   new Responder(std::move(respond)));
        return true;
    }
    return false;
}

}  // namespace

bool run_update_op(ShellState& shell, const std::string& op, const json& args, Responder& respond) {
    // Without update state no operation is claimed, so the caller can try other handlers.
    if (!shell.updates) return false;
    if (op == "shell:update_check") return update_check(shell, std::move(respond)), true;
    if (op == "shell:update_download" || op == "shell:update_install") {
        const auto handle = handle_arg(args);
        // A bad rid is still claimed: it is answered with an error.
        if (!handle) return respond(std::unexpected(invalid_args_text("rid", op, "expected an update handle"))), true;
        if (op == "shell:update_download") update_download(shell, *handle, std::move(respond));
        else update_install(shell, *handle, std::move(respond));
        return true;
    }
    if (op == "shell:restart") return restart(shell, std::move(respond)), true;
    if (op == "shell:message_box") return message_box(shell, args, std::move(respond)), true;
    if (op == "shell:clipboard_write_text") {
        const auto text = text_arg(args, "text");
        if (!text) return respond(std::unexpected(invalid_args_text("text", op, "expected a string"))), true;
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->c_str(),
                               static_cast<gint>(text->size()));
        return respond(std::string("null")), true;
    }
    if (op == "shell:update_cancel") {
        const auto handle = handle_arg(args);
        if (!handle) return respond(std::unexpected(invalid_args_text("rid", op, "expected an update handle"))), true;
        // Only flags the key, and answers null even when no download runs under that handle.
        shell.app.downloads->cancel(download_key(*handle));
        return respond(std::string("null")), true;
    }
    // Test operations are reachable only in automation mode.
    if (shell.updates->automation) return run_test_op(shell, op, args, respond);
    return false;
}

void end_update_downloads(ShellState& shell) {
    // Runs before the state check because the registry also holds other components' downloads; it
    // waits at most 5 seconds.
    shell.app.downloads->cancel_all_and_wait(std::chrono::seconds(5));
    if (!shell.updates) return;
    std::map<std::uint64_t, std::shared_ptr<DownloadedUpdate>> verified;
    {
        std::lock_guard lock(shell.updates->mutex);
        // Swapped out under the lock; the packages are destroyed when `verified` leaves scope,
        // after the lock is released.
        verified.swap(shell.updates->downloads);
    }
    // Their temporary folders go with them (an install that runs keeps its own reference).
}

}  // namespace tavro
