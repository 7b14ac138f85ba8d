#pragma once
// The program's own message dialogs: titled with the program's name and with
// Chinese buttons, modal over the main window when there is one. GTK's stock
// buttons follow the desktop's language and WebKit's script dialogs are
// titled with the page's address; neither reads as this program.

#include <string>

#include <gtk/gtk.h>

namespace tavro {

inline constexpr const char* kOkLabel = "确定";
inline constexpr const char* kCancelLabel = "取消";

enum class DialogButtons {
    ok,         // 确定 (GTK_RESPONSE_OK)
    ok_cancel,  // 取消 (GTK_RESPONSE_CANCEL), 确定 (GTK_RESPONSE_OK, the default)
};

// A message dialog showing `text` as it is (never read as markup), not yet
// shown. `parent` may be null (no window yet).
GtkWidget* make_message_dialog(GtkWindow* parent, GtkMessageType type, const std::string& text, DialogButtons buttons);

}  // namespace tavro
