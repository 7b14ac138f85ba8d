#pragma once
// The program's window: a GtkApplication "com.tavro.tts" (one instance per
// desktop session; a second start hands over to the first) with the window
// "main" hosting the page from the tavro scheme.

#include "core/app_state.hpp"

typedef struct _GtkWindow GtkWindow;

namespace tavro {

// Runs the window until it closes; returns the process's exit status.
// `automation` lets WebKitWebDriver drive the program (tests only): the
// application is then not unique and the driver decides what the view loads.
// Without `gpu_rendering` (no graphics card) the page is drawn without
// compositing.
int run_window_shell(AppHandle app, bool automation, bool gpu_rendering, const char* program_name);

// The set-up hook, run once the window "main" exists: the start line in the
// log, then the window icon.
void app_setup(const AppHandle& app, GtkWindow* main_window);

}  // namespace tavro
