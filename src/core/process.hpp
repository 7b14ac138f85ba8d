#pragma once
// Running an external program: argv only (never a shell), stdin /dev/null,
// stdout and stderr captured at the same time (so neither pipe can fill up
// and stall the child), an optional time limit after which the child's whole
// process group is killed, and an optional stop flag and output cap that do
// the same.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace tavro {

struct ProcessOptions {
    // No limit when empty. On expiry the child's process group gets SIGKILL.
    std::optional<std::chrono::milliseconds> timeout = std::nullopt;
    // Changes to the child's environment, which is otherwise this process's:
    // a name with a value is set, a name without one is removed.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment = {};
    // When given, read every 50 ms while the child runs: once it is true the
    // child's process group gets SIGKILL, as on a timeout.
    const std::atomic<bool>* stop = nullptr;
    // When given, the most either output may hold: a child that writes more
    // is killed, as on a timeout, and its output is cut near this size.
    std::optional<std::size_t> max_output = std::nullopt;
};

struct ProcessResult {
    int exit_code = -1;      // when the child exited by itself
    int term_signal = 0;     // when a signal ended it (SIGKILL after a timeout)
    bool timed_out = false;
    bool stopped = false;    // killed because the stop flag was set
    bool output_capped = false;  // killed for writing more than max_output
    std::string out;         // everything written to stdout
    std::string err;         // everything written to stderr

    bool succeeded() const noexcept { return !timed_out && !stopped && !output_capped && term_signal == 0 && exit_code == 0; }
};

// Runs argv[0] with the arguments argv[1..] and waits for it. argv[0] without
// a "/" is looked up on PATH. Fails only when the program cannot be started
// (the error text is the system's reason); every end of a started child,
// including a timeout, is a ProcessResult.
Result<ProcessResult> run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// At exit: kills (SIGKILL) the process group of every child of this process
// that leads a group of its own, which is how run_process starts every child,
// so nothing a job started (FFmpeg, pandoc, a .doc converter) and nothing
// those started go on writing the user's files after the program. Children
// in this process's own group (the window's web processes) are left alone.
// Answers how many groups were ended. The kernel's list of children is the
// record: run_process keeps none of its own.
std::size_t end_child_process_groups();

// A regular file (after following links) that this process may execute.
bool is_executable_file(const std::filesystem::path& path);

// The first regular executable file called `name` in the ":"-separated
// folder list `search_path` (an empty entry means the current folder).
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path);
// The same over this process's PATH.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace tavro
