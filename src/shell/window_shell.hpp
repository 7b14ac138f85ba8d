#pragma once
// The program's window: a GtkApplication "com.tavro.tts" (one instance per
// desktop session; a second start hands over to the first) with the window
// "main" hosting the page from the tavro scheme.

#include "core/app_state.hpp"
#include "shell/startup_trace.hpp"

typedef struct _GtkWindow GtkWindow;

namespace tavro {

struct ShellOptions {
    // Lets WebKitWebDriver drive the program (tests only): the application is
    // then not unique and the driver decides what the view loads.
    bool automation = false;
    // false without a graphics card: the page is drawn without compositing.
    bool gpu_rendering = true;
    // The only argument GApplication sees.
    const char* program_name = "tavro_tts";
};

// Runs the window until it closes; returns the process's exit status.
int run_window_shell(AppHandle app, const ShellOptions& options, StartupTrace trace);

// The set-up hook, run once the window "main" exists: the start line in the
// log, then the window icon.
void app_setup(const AppHandle& app, GtkWindow* main_window);

}  // namespace tavro
