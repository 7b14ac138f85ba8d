#pragma once
// Start-up of the whole program: the headless core, then the window.

namespace tavro {

// Starts the core (folders, database, shared state) and runs the window
// until it closes. A fatal start-up failure writes its text to standard
// error, shows it in a dialog where there is a display, and ends the process
// with status 101. The arguments read are -h / --help and --version
// (answered without starting anything) and "--automation" (for tests: lets
// WebKitWebDriver drive the program); any other argument prints the usage to
// standard error and ends with status 2, before anything starts.
int run(int argc, char** argv);

}  // namespace tavro
