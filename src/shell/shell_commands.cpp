/*
 * Builds the window's "shell:" rows and resolves the row a page call names. shell_rows starts from
 * the version, media-base and theme rows, appends the updater's and desktop's rows, and adds the
 * test rows only under automation. find_page_command searches those rows before the program's
 * table, so a shell row wins over a table row of the same name.
 */
#include "shell/shell_commands.hpp"

#include <spdlog/spdlog.h>

#include <optional>
#include <string>

#include "core/startup.hpp"
#include "dispatch/replies.hpp"
#include "shell/automation_hooks.hpp"
#include "shell/desktop_commands.hpp"
#include "shell/shell_state.hpp"
#include "shell/update_commands.hpp"
#include "shell/window_look_apply.hpp"

namespace tavro {

namespace {

struct WindowThemeArgs {
    std::string theme;  // "dark", or anything else for light
    // The page's background colour "#rrggbb", so the next start paints it
    // from the first frame.
    std::optional<std::string> background;
};
constexpr auto kWindowTheme =
    args_of(field("theme", &WindowThemeArgs::theme), field("background", &WindowThemeArgs::background));

// The background is checked before anything changes, so a bad colour leaves both the window and
// the stored look untouched.
Reply set_window_theme(ShellState& shell, WindowThemeArgs args) {
    if (args.background && !is_hex_colour(*args.background))
        return std::unexpected(invalid_args_text("background", "shell:set_window_theme", "expected a colour \"#rrggbb\""));
    WindowLook look = shell.look;
    look.dark = args.theme == "dark";
    // Without a background the previous colour is kept; e.g. {theme: "dark"} changes only dark.
    if (args.background) look.background = std::move(*args.background);
    const bool changed = look != shell.look;
    apply_window_look(shell, look);
    // Only a real change is written, and a failed write is only logged: the reply is null either
    // way.
    if (changed) {
        if (auto stored = store_window_look(shell.look_file, look); !stored)
            spdlog::warn("could not keep the window look for the next start: {}", stored.error().chain());
    }
    return null_reply();
}

std::vector<CommandRow> window_rows(ShellState& shell) {
    using R = RunKind;
    constexpr bool no_state = false;
    // clang-format off
    return {
        command_row("shell:app_version", R::caller, no_state, [](const AppHandle&) { return json_value_reply(kAppVersion); }),
        command_row("shell:media_base", R::caller, no_state, [&shell](const AppHandle&) { return json_value_reply(shell.media ? shell.media->base_url() : std::string()); }),
        command_row("shell:set_window_theme", R::caller, no_state, kWindowTheme, [&shell](const AppHandle&, WindowThemeArgs a) { return set_window_theme(shell, std::move(a)); }),
    };
    // clang-format on
}

}  // namespace

std::vector<CommandRow> shell_rows(ShellState& shell) {
    std::vector<CommandRow> rows = window_rows(shell);
    // Moves each row of the added vector onto the end, keeping their order.
    auto add = [&rows](std::vector<CommandRow> more) { std::ranges::move(more, std::back_inserter(rows)); };
    add(update_rows(shell));
    add(desktop_rows(shell));
    if (shell.automation) add(automation_rows(shell));
    return rows;
}

const CommandRow* find_page_command(const ShellState& shell, std::string_view name) {
    for (const CommandRow& row : shell.commands)
        if (row.name == name) return &row;
    return find_command(name);
}

}  // namespace tavro
