#include "shell/script_dialogs.hpp"

#include <optional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/message_dialogs.hpp"
#include "shell/shell_state.hpp"

namespace tavro {

namespace {

// A script dialog on screen; the page's script waits until it is gone.
struct OpenScriptDialog {
    WebKitScriptDialog* script;  // referenced until the dialog is destroyed
    GtkEntry* entry = nullptr;   // a prompt's field
};

bool asks(WebKitScriptDialogType type) { return type != WEBKIT_SCRIPT_DIALOG_ALERT; }

GtkWidget* make_script_dialog(GtkWindow* parent, OpenScriptDialog& open) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(open.script);
    const char* message = webkit_script_dialog_get_message(open.script);
    GtkWidget* dialog = make_message_dialog(parent, asks(type) ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                            message ? message : "",
                                            asks(type) ? DialogButtons::ok_cancel : DialogButtons::ok);
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        GtkWidget* entry = gtk_entry_new();
        const char* initial = webkit_script_dialog_prompt_get_default_text(open.script);
        gtk_entry_set_text(GTK_ENTRY(entry), initial ? initial : "");
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry, FALSE,
                         FALSE, 0);
        open.entry = GTK_ENTRY(entry);
    }
    return dialog;
}

// Escape and the window's close button answer as 取消 does.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto& open = *static_cast<OpenScriptDialog*>(data);
    const bool ok = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(open.script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(open.script, ok);
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // a cancelled prompt answers null, as WebKit's own does
        if (ok) webkit_script_dialog_prompt_set_text(open.script, gtk_entry_get_text(open.entry));
        break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The one place the page's script is let go: after an answer, and when the
// window closing takes the dialog with it unanswered.
void on_destroy(GtkWidget*, gpointer data) {
    auto* open = static_cast<OpenScriptDialog*>(data);
    webkit_script_dialog_close(open->script);
    webkit_script_dialog_unref(open->script);
    delete open;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* script, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    std::optional<ScriptDialogTestAnswer> test_answer;
    if (shell.automation) {
        test_answer = shell.automation->take_script_dialog_answer();
        if (!test_answer) return FALSE;  // WebKit's own, for WebDriver's alert commands
    }
    auto* open = new OpenScriptDialog{webkit_script_dialog_ref(script)};
    GtkWidget* dialog = make_script_dialog(shell.window, *open);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), open);
    gtk_widget_show_all(dialog);
    if (test_answer) answer_script_dialog_for_test(*shell.automation, shell.window, GTK_DIALOG(dialog), *test_answer);
    return TRUE;
}

}  // namespace

void show_script_dialogs_as_own(WebKitWebView* view, ShellState& shell) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &shell);
}

}  // namespace tavro
