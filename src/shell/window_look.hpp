#pragma once
// The look the window had when the page last set it: light or dark title bar
// and the page's background colour. The page keeps its theme in its own
// storage, which the shell cannot read before the page runs; with this copy
// the window and the web view paint the page's background from the first
// frame instead of white. No GTK here, so it is testable without a display.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavro {

struct WindowLook {
    bool dark = true;
    std::string background = "#0f1319";  // "#rrggbb"; the default theme's
    bool operator==(const WindowLook&) const = default;
};

// The file beside the web view's storage (both belong to the user, not to
// the program folder): <user data dir>/com.tavro.tts/window_look.json.
std::filesystem::path window_look_path(const std::filesystem::path& user_data_dir);

// The stored look; the default theme's (dark, #0f1319) when the file is
// missing, unreadable or holds anything unexpected.
WindowLook read_window_look(const std::filesystem::path& file);

// Replaces the file atomically, creating its folder.
Status store_window_look(const std::filesystem::path& file, const WindowLook& look);

// "#rrggbb" in either letter case; the only form the shell accepts from the page.
bool is_hex_colour(std::string_view text);

}  // namespace tavro
