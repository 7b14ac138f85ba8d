// The yardstick for the program's start-up: the least a GTK 3 + WebKitGTK
// 4.1 window can do to show the program's header. A static dark page with the
// same brand mark, title and subtitle, loaded from a string: no back end, no
// command bridge, no page scheme, no stored data. Like the program without a
// graphics card, it draws without compositing.
//
// first_paint_bench runs it beside the program and prints the ratio.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html lang="zh-CN"><head><meta charset="UTF-8"><title>Tavro_TTS</title>
<style>
html, body { margin: 0; height: 100%; }
body {
  color-scheme: dark; min-width: 980px; color: #e7edf5; font-size: 13.5px; line-height: 1.5;
  font-family: "Microsoft YaHei UI", "Microsoft YaHei", "Segoe UI", "Noto Sans CJK SC", system-ui, sans-serif;
  background: radial-gradient(1200px 640px at 0% 0%, rgba(47, 154, 183, 0.09), transparent 62%), #0f1319;
  -webkit-font-smoothing: antialiased;
}
header { display: flex; align-items: center; gap: 16px; padding: 12px 22px; border-bottom: 1px solid #2b2f36;
  background: rgba(24, 28, 34, 0.88); }
.brand { display: flex; align-items: center; gap: 12px; }
.brand svg { flex: none; color: #2f9ab7; }
.brand rect { fill: rgba(47, 154, 183, 0.15); stroke: rgba(47, 154, 183, 0.4); }
h1 { margin: 0; font-size: 17px; font-weight: 650; letter-spacing: 0.2px; line-height: 1.25; }
p { margin: 1px 0 0; color: #91969d; font-size: 12.5px; white-space: nowrap; }
</style></head>
<body><header><div class="brand">
<svg width="34" height="34" viewBox="0 0 32 32" role="img" aria-label="Tavro_TTS">
<rect x="0.5" y="0.5" width="31" height="31" rx="8"/>
<g fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round">
<path d="M6.5 10h7"/><path d="M6.5 16h5"/><path d="M6.5 22h7"/><path d="M14.5 12.5l3.5 3.5-3.5 3.5"/>
<path d="M21 9.5v13"/><path d="M23.75 11v10"/><path d="M26.5 12.75v6.5"/><path d="M29 14.5v3"/></g></svg>
<div><h1>Tavro_TTS</h1><p>文本配音 · 按句拆分 · 批量合成 · 合并 WAV</p></div>
</div></header></body></html>)";

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1380, 980);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
