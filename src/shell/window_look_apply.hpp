#pragma once
// Puts a WindowLook on the window: the title bar's light or dark variant and
// the background the window and the web view paint where the page has not
// drawn yet. Main thread only.

#include "shell/shell_state.hpp"
#include "shell/window_look.hpp"

namespace tavro {

// Applies the look; the window and view parts once they exist.
void apply_window_look(ShellState& shell, const WindowLook& look);

}  // namespace tavro
