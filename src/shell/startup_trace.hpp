#pragma once
// Where start-up time goes: named moments with the time since the process
// began, logged at debug level (run with SPDLOG_LEVEL=debug to see them).
// Main thread only.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro {

class StartupTrace {
public:
    // Logs the moment, or keeps it until the logger exists.
    void mark(std::string_view moment);
    // Marks the moment only the first time it is seen.
    void mark_once(std::string_view moment);

private:
    std::vector<std::pair<std::string, double>> unlogged_;
    std::vector<std::string> seen_;
};

// Milliseconds since the kernel started this process (its start time has
// the kernel's clock-tick resolution, usually 10 ms).
double ms_since_process_start();

}  // namespace tavro
