#pragma once
// The program's arguments: what a start was asked to do, and the texts that
// --help and --version print.

#include <string>

namespace tavro {

enum class StartRequest {
    window,      // no argument: the program's window
    automation,  // a lone --automation: the window, driven by WebKitWebDriver (tests)
    help,        // --help: print the usage and exit
    version,     // --version: print the version and exit
};

// --help and --version win over anything else given; any other argument is
// ignored, as it always was.
StartRequest read_command_line(int argc, const char* const* argv);

std::string usage_text(const char* program_name);
std::string version_text();

}  // namespace tavro
