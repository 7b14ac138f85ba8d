/*
 * Shows native file choosers on the GTK main thread and wraps them with a test queue and a
 * media-scope recorder. GtkDialogs::show copies the request into a heap ShowCall and invokes it on
 * the default main context. There show_on_main builds a GtkFileChooserNative, and on_response
 * turns its result into a display path or none, frees everything, then calls the answer.
 * QueuedDialogs answers from its queue before falling back, and ScopeRecordingDialogs allows each
 * picked path before passing it on.
 */
#include "shell/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include "core/text.hpp"

namespace tavro {

namespace {

struct PendingDialog {
    DialogAnswer answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    std::optional<std::string> chosen;
    // Any response but Accept, or an accepted dialog with no file name, answers none.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = path_display(std::filesystem::path(filename));
            g_free(filename);
        }
    }
    // The answer is moved out before cleanup and called last, after the pending object and the
    // dialog's reference are gone.
    DialogAnswer answer = std::move(pending->answer);
    delete pending;
    g_object_unref(dialog);
    answer(std::move(chosen));
}

GtkFileChooserAction action_for(DialogKind kind) {
    switch (kind) {
    case DialogKind::save_file: return GTK_FILE_CHOOSER_ACTION_SAVE;
    case DialogKind::pick_folder: return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogKind::open_file: break;
    }
    // open_file, and any value outside the enum, gives an open dialog.
    return GTK_FILE_CHOOSER_ACTION_OPEN;
}

void show_on_main(GtkWindow* parent, const DialogSpec& spec, DialogAnswer answer) {
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(spec.title.c_str(), parent, action_for(spec.kind), nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    if (spec.suggested_name) gtk_file_chooser_set_current_name(chooser, spec.suggested_name->c_str());
    // Save dialogs ask before overwriting an existing file.
    if (spec.kind == DialogKind::save_file) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const FileFilter& filter : spec.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const std::string& glob : filter.glob_patterns()) gtk_file_filter_add_pattern(gtk_filter, glob.c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
    }
    g_signal_connect(native, "response", G_CALLBACK(on_response), new PendingDialog{std::move(answer)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

struct ShowCall {
    std::function<GtkWindow*()> parent;
    DialogSpec spec;
    DialogAnswer answer;
};

}  // namespace

void GtkDialogs::show(const DialogSpec& spec, DialogAnswer answer) {
    // GTK belongs to the main thread; this may be called from any thread.
    auto* call = new ShowCall{parent_, spec, std::move(answer)};
    // With the default context, GLib runs the callback at once when the calling thread owns that
    // context, and otherwise dispatches it there.
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            std::unique_ptr<ShowCall> call(static_cast<ShowCall*>(data));
            show_on_main(call->parent ? call->parent() : nullptr, call->spec, std::move(call->answer));
            return G_SOURCE_REMOVE;
        },
        call);
}

void QueuedDialogs::queue_answer(std::optional<std::string> answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

void QueuedDialogs::show(const DialogSpec& spec, DialogAnswer answer) {
    // Nested optional: the outer one says whether anything was queued, and the inner one is the
    // queued answer, where none cancels.
    std::optional<std::optional<std::string>> queued;
    {
        std::lock_guard lock(mutex_);
        if (!answers_.empty()) {
            queued = std::move(answers_.front());
            answers_.pop_front();
        }
    }
    // Answered after the lock is released, so the answer may queue or show again without deadlock.
    if (queued) return answer(std::move(*queued));
    fallback_->show(spec, std::move(answer));
}

void ScopeRecordingDialogs::show(const DialogSpec& spec, DialogAnswer answer) {
    inner_->show(spec, [scope = scope_, answer = std::move(answer)](std::optional<std::string> chosen) {
        if (chosen) scope->allow_picked(std::filesystem::path(*chosen));
        answer(std::move(chosen));
    });
}

}  // namespace tavro
