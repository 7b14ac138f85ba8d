#include "shell/start_failure.hpp"

#include <gtk/gtk.h>

#include "shell/message_dialogs.hpp"

namespace tavro {

void show_start_failure(const std::string& reason) {
    // Also when GTK is up already: a second call only answers that it is.
    if (!gtk_init_check(nullptr, nullptr)) return;
    GtkWidget* dialog = make_message_dialog(nullptr, GTK_MESSAGE_ERROR, reason, DialogButtons::ok);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace tavro
