#pragma once
// Where program updates and the FFmpeg component come from: the update
// service's manifest and the minisign public key that every package must be
// signed with. The program uses the compiled-in values; an automation run
// (tests) may point them at a server and key of its own.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tavro {

// The most a package download may write. A release of the program and an
// FFmpeg build are tens of megabytes; a server that sends more (or without
// end) is stopped here instead of filling the disk.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;

// A size limit as messages name it: "1 GiB", "256 KiB", "1000 bytes".
std::string size_limit_text(std::uint64_t bytes);

// Packages come over https; plain http only from this machine (a local
// mirror, the tests' server). The signature protects the content either way.
bool is_allowed_package_url(std::string_view url);

struct UpdateSource {
    std::string manifest_url;
    std::string public_key;  // empty: nothing verifies, updates are not configured

    static UpdateSource built_in();
};

// Read by download threads, replaced by the window's main thread.
class SharedUpdateSource {
public:
    SharedUpdateSource() : value_(UpdateSource::built_in()) {}
    UpdateSource get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(UpdateSource source) {
        std::lock_guard lock(mutex_);
        value_ = std::move(source);
    }

private:
    mutable std::mutex mutex_;
    UpdateSource value_;
};

}  // namespace tavro
