#pragma once
// What the window shell's parts share. Lives for the whole process; the GTK
// and WebKit pointers are touched on the main thread only.

#include <filesystem>
#include <memory>
#include <string>

#include <vector>

#include "core/app_state.hpp"
#include "dispatch/command_table.hpp"
#include "shell/automation_hooks.hpp"
#include "shell/main_queue.hpp"
#include "shell/media_route.hpp"
#include "shell/page_origin.hpp"
#include "shell/startup_trace.hpp"
#include "shell/window_look.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GtkCssProvider GtkCssProvider;
typedef struct _JSCContext JSCContext;

namespace tavro {

struct UpdateState;  // shell/update_commands.cpp

struct ShellState {
    AppHandle app;  // events, dialogs and launcher filled in by the shell
    // Only with --automation (a test drives the program); null otherwise.
    std::unique_ptr<AutomationHooks> automation;
    bool gpu_rendering = true;  // false: the page is drawn without compositing
    std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
    std::shared_ptr<MediaScope> media_scope = std::make_shared<MediaScope>();
    std::unique_ptr<MediaRoute> media;
    // The updater's offers and verified downloads.
    std::shared_ptr<UpdateState> updates;
    // The window's own "shell:" rows, made once the services are composed.
    std::vector<CommandRow> commands;
    StartupTrace trace;  // main thread only

    GtkApplication* application = nullptr;
    WebKitWebContext* web_context = nullptr;
    GtkWindow* window = nullptr;  // the window "main"
    WebKitWebView* view = nullptr;
    // The window's look as the page last set it, and where it is kept.
    WindowLook look;
    std::filesystem::path look_file;
    GtkCssProvider* window_css = nullptr;  // the window's background
    // Where answers to page calls are made (main thread only); made once and
    // never released (see web_bridge.cpp).
    JSCContext* reply_context = nullptr;
};

}  // namespace tavro
