#pragma once
// Which of libcurl's progress calls during HttpClient::download_to_file are
// real body progress.

#include <cstdint>
#include <filesystem>

namespace tavro {

class BodyProgressFilter {
public:
    explicit BodyProgressFilter(std::filesystem::path file) : file_(std::move(file)) {}

    // The bytes newly written since the last counted call, or 0 when this
    // call is no progress: libcurl also calls while the connection is idle
    // (about once a second), and before the file exists the counters belong
    // to redirects or error answers (the client creates the file with the
    // first body byte of a 2xx answer).
    std::uint64_t advance(std::uint64_t received) {
        if (received <= seen_) return 0;
        std::error_code ec;
        if (!std::filesystem::exists(file_, ec)) return 0;
        const std::uint64_t fresh = received - seen_;
        seen_ = received;
        return fresh;
    }

    std::uint64_t seen() const { return seen_; }

private:
    std::filesystem::path file_;
    std::uint64_t seen_ = 0;
};

}  // namespace tavro
