#pragma once
// A private folder under the system's temp folder for one fuzzing run,
// removed again when the run ends normally (libFuzzer leaves through exit(),
// which runs the destructors of statics). A crash keeps it for a look.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tavro::fuzz {

class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view prefix) {
        std::string name = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
        if (!::mkdtemp(name.data())) std::abort();
        path_ = name;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tavro::fuzz
