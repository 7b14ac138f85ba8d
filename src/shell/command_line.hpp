#pragma once
// The program's arguments: what a start was asked to do, and the texts that
// --help and --version print.

#include <string>

namespace tavro {

enum class StartRequest {
    window,      // no argument: the program's window
    automation,  // --automation: the window, driven by WebKitWebDriver (tests)
    help,        // -h or --help: print the usage and exit
    version,     // --version: print the version and exit
    misuse,      // an argument the program does not know: the usage on standard error, status 2
};

struct CommandLine {
    StartRequest request = StartRequest::window;
    std::string unknown;  // with misuse: the first argument not understood
};

// -h / --help wins over anything else given; then an unknown argument is a
// misuse (the program takes no file names either); then --version.
CommandLine read_command_line(int argc, const char* const* argv);

// The exit status of a misuse, as command-line tools use it.
inline constexpr int kMisuseExitStatus = 2;

std::string usage_text(const char* program_name);
std::string version_text();
// A misuse's text on standard error: what was not understood, then the usage.
std::string misuse_text(const char* program_name, const std::string& unknown);

}  // namespace tavro
