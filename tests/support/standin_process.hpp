#pragma once
// Runs the real stand-in speech service (tavro_standin) for a test: on a free
// loopback port, with its own data folder, until the value is destroyed.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.hpp"

namespace tavro::test {

struct StandinOptions {
    std::filesystem::path data_dir;        // empty: a fresh temporary folder
    std::vector<std::string> extra_args;   // e.g. {"--fail-marker", "#fail"}
};

class StandinProcess {
public:
    // Starts the service and waits until it listens; throws when it cannot.
    explicit StandinProcess(StandinOptions options = {});
    ~StandinProcess();
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    int port() const noexcept { return port_; }
    std::string base_url() const;                  // "http://127.0.0.1:<port>"
    std::string url(std::string_view path) const;  // base_url() + path
    const std::filesystem::path& data_dir() const noexcept { return data_dir_; }
    std::string log() const;  // what the service printed so far

    // Stops the service (SIGTERM, then SIGKILL after 5 s); idempotent.
    void stop();

    static std::filesystem::path binary();

private:
    std::unique_ptr<TempDir> own_dir_;
    std::filesystem::path data_dir_;
    std::filesystem::path log_path_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace tavro::test
