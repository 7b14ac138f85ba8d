#include "shell/window_shell.hpp"

#include <csignal>
#include <cstring>
#include <expected>
#include <string>

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include "core/build_config.hpp"
#include "core/logging.hpp"
#include "core/startup.hpp"
#include "shell/app_icon.hpp"
#include "shell/desktop_launcher.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/job_shutdown.hpp"
#include "shell/page_assets.hpp"
#include "shell/recording_launcher.hpp"
#include "shell/script_dialogs.hpp"
#include "shell/shell_state.hpp"
#include "shell/shell_commands.hpp"
#include "shell/start_failure.hpp"
#include "shell/update_commands.hpp"
#include "updates/update_services.hpp"
#include "shell/web_bridge.hpp"
#include "shell/window_look_apply.hpp"

namespace tavro {

namespace {

constexpr int kWindowWidth = 1380, kWindowHeight = 980;
constexpr int kMinWidth = 1040, kMinHeight = 680;

// What the page may load: its own files, and media from the loopback route.
std::string content_security_policy(const std::string& media_origin) {
    return fmt::format(
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob: {0}; media-src 'self' blob: {0}; connect-src 'self' {0}; "
        "font-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'",
        media_origin);
}

std::string media_origin(const ShellState& shell) {
    if (!shell.media) return {};
    const std::string& base = shell.media->base_url();  // http://127.0.0.1:P/<token>
    return base.substr(0, base.find('/', std::strlen("http://")));
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    shell.trace.mark_once(fmt::format("request {}", uri));
    std::optional<PageAsset> asset;
    if (is_page_uri(uri)) asset = load_page_asset(embedded_assets(), webkit_uri_scheme_request_get_path(request));

    const guint status = asset ? 200 : 404;
    std::string body = asset ? std::move(asset->body) : std::string("not found");
    const std::string content_type = asset ? std::string(asset->content_type) : "text/plain; charset=utf-8";

    const gsize size = body.size();
    GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                content_security_policy(media_origin(shell)).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    shell.trace.mark_once(fmt::format("answered {}", uri));
}

// Navigation stays on the program's page; new windows are never opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_page_uri(uri)) webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) shell.trace.mark_once("page load committed");
    if (event == WEBKIT_LOAD_FINISHED) shell.trace.mark_once("page load finished");
}

// The page's web process ended. WebKit loads the page again by itself (once
// within a short while); the log keeps why.
gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "崩溃"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "超出内存上限"
                                                                           : "被程序结束";
    spdlog::error("页面进程已结束（{}）", why);
    return FALSE;
}

void on_web_process_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer) {
    if (webkit_web_view_get_is_web_process_responsive(view)) spdlog::info("页面进程恢复响应");
    else spdlog::warn("页面进程无响应");
}

GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_view_close(WebKitWebView*, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    if (shell.window) gtk_widget_destroy(GTK_WIDGET(shell.window));
}

// SIGTERM and SIGINT close the window as its title-bar button does; the
// program then ends its work as after any close.
gboolean on_stop_signal(gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    if (shell.window) gtk_window_close(shell.window);
    else g_application_quit(G_APPLICATION(shell.application));
    return G_SOURCE_CONTINUE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    shell.window = nullptr;
    shell.view = nullptr;  // queued events for the page are dropped from now on
}

WebKitWebContext* make_web_context(ShellState& shell) {
    // localStorage (theme, recognition options) lives here across restarts
    const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + kAppIdentifier + "/webview";
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + kAppIdentifier + "/webview";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    webkit_web_context_register_uri_scheme(context, "tavro", serve_page_file, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // secure + CORS-enabled, or the page's module scripts do not load
    webkit_security_manager_register_uri_scheme_as_secure(security, "tavro");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tavro");
    return context;
}

WebKitWebView* make_view(ShellState& shell) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    install_command_bridge(content, shell);

    // The media route's address, known before any page script runs, so the
    // page can turn paths into URLs synchronously. The value is our own URL,
    // written as a JSON string literal.
    const std::string shell_info = fmt::format(
        "window.__TAVRO_SHELL__ = Object.freeze({{mediaBase: {}}});",
        nlohmann::json(shell.media ? shell.media->base_url() : std::string()).dump());
    const char* allow[] = {"tavro://app/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(shell_info.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // "enable-page-cache" is the 4.1 API's name for the back/forward cache
    // (an unknown name would stop g_object_new at that point with a CRITICAL)
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "javascript-can-open-windows-automatically", FALSE, "media-playback-requires-user-gesture", FALSE,
        "enable-page-cache", FALSE, nullptr);
    if (!shell.gpu_rendering)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    // Without this policy WebKit refuses play() that does not follow a click
    // at once: a preview or a test synthesis plays when its answer arrives.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context,
                                              "user-content-manager", content, "settings", settings,
                                              "website-policies", policies, "is-controlled-by-automation",
                                              shell.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    g_object_unref(policies);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), &shell);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), &shell);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
    g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_web_process_responsive_changed), &shell);
    show_script_dialogs_as_own(view, shell);
    return view;
}

void make_page_view(ShellState& shell) {
    shell.view = make_view(shell);
    apply_window_look(shell, shell.look);
    shell.trace.mark("web view made");
}

void build_main_window(ShellState& shell) {
    GtkWidget* window = gtk_application_window_new(shell.application);
    gtk_window_set_title(GTK_WINDOW(window), kProductName);
    gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
    gtk_widget_set_size_request(window, kMinWidth, kMinHeight);
    gtk_style_context_add_class(gtk_widget_get_style_context(window), "tavro-main");
    shell.window = GTK_WINDOW(window);
    if (!shell.view) make_page_view(shell);  // under automation, on the driver's request
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &shell);
    gtk_widget_show_all(window);
    shell.trace.mark("window shown");
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    if (!shell.window) build_main_window(shell);
    return shell.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kProductName);
    webkit_application_info_set_version(info, build_config::kVersionMajor, build_config::kVersionMinor,
                                        build_config::kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// The web context and, unless a driver decides what to load, the page's view
// already loading. Runs before the window exists: the page's web process
// takes about half a second to start and starts with the first load.
void start_page(ShellState& shell) {
    shell.web_context = make_web_context(shell);
    shell.trace.mark("web context made");
    if (shell.automation) {
        webkit_web_context_set_automation_allowed(shell.web_context, TRUE);
        g_signal_connect(shell.web_context, "automation-started", G_CALLBACK(on_automation_started), &shell);
        return;
    }
    make_page_view(shell);
    webkit_web_view_load_uri(shell.view, kPageUrl);
    shell.trace.mark("page load started");
}

// First activation builds the window; a later one (a second start handing
// over) shows it and gives it the focus.
void on_activate(GApplication*, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    if (shell.window) {
        gtk_window_present(shell.window);
        return;
    }
    build_main_window(shell);
    app_setup(shell.app, shell.window);
    shell.trace.mark("set-up hook run");
}

void on_startup(GApplication*, gpointer data) {
    static_cast<ShellState*>(data)->trace.mark("application registered");
}

// What the shell gives the core: the media route, the dialogs (whatever the
// user picks becomes loadable through the route), the desktop launcher and
// the page's event sink; under automation, recording stand-ins for the
// dialogs and the launcher.
std::expected<void, std::string> compose_services(ShellState& shell) {
    shell.media_scope->allow_tree(shell.app.data_dir / "tts_output");
    auto media = MediaRoute::start(shell.media_scope);
    if (!media) return std::unexpected("启动媒体服务失败: " + media.error().message());
    shell.media = std::move(*media);

    std::shared_ptr<Dialogs> dialogs = std::make_shared<GtkDialogs>([&shell] { return shell.window; });
    if (shell.automation) {
        shell.automation->dialogs = std::make_shared<QueuedDialogs>(dialogs);
        dialogs = shell.automation->dialogs;
    }
    shell.app.dialogs = std::make_shared<ScopeRecordingDialogs>(dialogs, shell.media_scope);
    if (shell.automation) shell.app.launcher = std::make_shared<RecordingLauncher>(shell.automation->launcher_log);
    else shell.app.launcher = std::make_shared<DesktopLauncher>();
    shell.app.events = std::make_shared<PageEventSink>(shell);
    if (!shell.app.update_services) shell.app.update_services = std::make_shared<UpdateServices>();
    shell.updates = make_update_state();
    shell.commands = shell_rows(shell);
    return {};
}

}  // namespace

void app_setup(const AppHandle&, GtkWindow* main_window) {
    log_start_line();
    if (!main_window) return;
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(kAppIconRgba, GDK_COLORSPACE_RGB, TRUE, 8, kAppIconSide,
                                               kAppIconSide, kAppIconSide * 4, nullptr, nullptr);
    if (!icon) return;
    gtk_window_set_icon(main_window, icon);
    g_object_unref(icon);
}

int run_window_shell(AppHandle app, const ShellOptions& options, StartupTrace trace) {
    // Lives as long as the process: worker threads may still post to it
    // while the process exits.
    auto* shell = new ShellState();
    if (options.automation) shell->automation = std::make_unique<AutomationHooks>();
    shell->gpu_rendering = options.gpu_rendering;
    shell->app = std::move(app);
    shell->trace = std::move(trace);
    shell->look_file = window_look_path(g_get_user_data_dir());
    shell->look = read_window_look(shell->look_file);
    if (auto composed = compose_services(*shell); !composed) exit_fatal(composed.error(), show_start_failure);
    shell->trace.mark("media route and services ready");

    shell->application = gtk_application_new(
        kAppIdentifier, options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(shell->application, "startup", G_CALLBACK(on_startup), shell);
    g_signal_connect(shell->application, "activate", G_CALLBACK(on_activate), shell);
    // Registering first: a second start hands over to the first without
    // starting any WebKit process (they would write into the same storage).
    // A failed registration is reported by g_application_run.
    GApplication* application = G_APPLICATION(shell->application);
    if (g_application_register(application, nullptr, nullptr) && !g_application_get_is_remote(application))
        start_page(*shell);
    // The caller has read the program's arguments; GApplication sees only
    // the program name.
    char* argv[] = {const_cast<char*>(options.program_name), nullptr};
    g_unix_signal_add(SIGTERM, on_stop_signal, shell);
    g_unix_signal_add(SIGINT, on_stop_signal, shell);
    const int status = g_application_run(G_APPLICATION(shell->application), 1, argv);
    // The window is gone: the work it started ends before main returns, so
    // no job thread still runs while the exit handlers do.
    if (shell->app.executor && !end_all_jobs(shell->app, *shell->app.executor)) leave_without_exit_handlers(status);
    end_update_downloads(*shell);
    return status;
}

}  // namespace tavro
