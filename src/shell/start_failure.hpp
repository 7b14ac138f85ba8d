#pragma once
// A start that cannot go on says why where the user looks: started from a
// desktop menu there is no terminal to read the line on standard error.

#include <string>

namespace tavro {

// Shows `reason` in the program's own error dialog and waits until it is
// closed; does nothing without a display. For exit_fatal's `tell_user`.
void show_start_failure(const std::string& reason);

}  // namespace tavro
