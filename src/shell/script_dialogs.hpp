#pragma once
// The page's alert, confirm and prompt, and the question before leaving the
// page, as the program's own dialogs (message_dialogs.hpp) modal over the
// main window. WebKit's own are titled "JavaScript - tavro://app/index.html"
// and close with an English "Close". Each is answered asynchronously: the
// page's script waits for the answer while the window goes on running.

typedef struct _WebKitWebView WebKitWebView;

namespace tavro {

struct ShellState;

// Under --automation WebKit keeps its own dialogs, unless a test queued an
// answer for the next one (shell:test_answer_script_dialog): WebDriver's
// alert commands (its text, accept, dismiss) act on WebKit's dialog only.
void show_script_dialogs_as_own(WebKitWebView* view, ShellState& shell);

}  // namespace tavro
