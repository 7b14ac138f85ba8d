/*
 * Builds a modal dialog with no stock buttons, then adds the program's own labels, Cancel before
 * OK, and makes OK the default response.
 */
#include "shell/message_dialogs.hpp"

#include "core/startup.hpp"

namespace tavro {

GtkWidget* make_message_dialog(GtkWindow* parent, GtkMessageType type, const std::string& text, DialogButtons buttons) {
    const auto flags = GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* dialog = gtk_message_dialog_new(parent, flags, type, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), kProductName);
    // With no parent to centre on, the dialog is centred on the screen instead.
    if (!parent) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    if (buttons == DialogButtons::ok_cancel) gtk_dialog_add_button(GTK_DIALOG(dialog), kCancelLabel, GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), kOkLabel, GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return dialog;
}

}  // namespace tavro
