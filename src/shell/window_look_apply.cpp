#include "shell/window_look_apply.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tavro {

void apply_window_look(ShellState& shell, const WindowLook& look) {
    shell.look = look;
    // GTK also marks the toplevel (_GTK_THEME_VARIANT) for the window manager's title bar.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", look.dark ? TRUE : FALSE, nullptr);
    GdkRGBA colour;
    if (!gdk_rgba_parse(&colour, look.background.c_str())) return;
    if (!shell.window_css) {
        shell.window_css = gtk_css_provider_new();
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(shell.window_css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    // The theme's window background would show (white in the default
    // theme) between the window's mapping and the web view's first frame.
    const std::string css = fmt::format("window.tavro-main {{ background-color: {}; }}", look.background);
    gtk_css_provider_load_from_data(shell.window_css, css.c_str(), -1, nullptr);
    // Until the page's first frame the view paints this colour (white by default).
    if (shell.view) webkit_web_view_set_background_color(shell.view, &colour);
}

}  // namespace tavro
