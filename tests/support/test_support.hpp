#pragma once
// Helpers shared by the test suites.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/error.hpp"

namespace tavro::test {

// The text a failed result shows the page, converted as a command row
// converts it (the outermost message); "" for a success.
template <class T>
std::string error_text(const Result<T>& result) {
    return result ? std::string() : error_to_string(result.error());
}

// A fresh private folder, removed with everything in it when the value dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// A /bin/sh script with this body, executable, its folder made first: a
// stand-in for a program the code under test runs. Returns `path`.
std::filesystem::path write_script(const std::filesystem::path& path, std::string_view body);

// Checks `done` every few milliseconds until it holds; false when it never
// did. The limit only ends a broken run: a loaded machine may need much of it.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

// How `start_child` wires a child. Its stdin is /dev/null, and it inherits no
// descriptor beyond the three: sockets of in-process fakes must not live on
// in it.
struct ChildOptions {
    // stdout and stderr both go to this file, made anew; empty: they stay
    // this process's.
    std::filesystem::path output = {};
    // "NAME=value" each; none: this process's environment.
    std::optional<std::vector<std::string>> env = std::nullopt;
};

// Starts argv[0] (looked up in PATH when it has no slash) without waiting for
// it; -1 when it could not start.
pid_t start_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// SIGKILLs and reaps a child of `start_child`, and sets `pid` to -1; nothing
// when it is -1 already.
void kill_child(pid_t& pid);

// Runs a program by argv with stdin and stdout/stderr on /dev/null; returns
// its exit status (-1 when it could not start).
int run_quiet(const std::vector<std::string>& argv);

}  // namespace tavro::test
