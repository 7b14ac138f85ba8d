#pragma once
// Helpers shared by the test suites.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// Checks `done` every few milliseconds until it holds; false when it never
// did. The limit only ends a broken run: a loaded machine may need much of it.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs a program by argv with stdin and stdout/stderr on /dev/null; returns
// its exit status (-1 when it could not start).
int run_quiet(const std::vector<std::string>& argv);

}  // namespace tavro::test
