#pragma once
// Start-up of the whole program: the headless core, then the window.

namespace tavro {

// Starts the core (folders, database, shared state) and runs the window
// until it closes. A fatal start-up failure writes its text to standard
// error and ends the process with status 101. The arguments read are
// --help and --version (answered without starting anything) and a lone
// "--automation" (for tests: lets WebKitWebDriver drive the program).
int run(int argc, char** argv);

}  // namespace tavro
