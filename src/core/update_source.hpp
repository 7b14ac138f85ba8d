#pragma once
// Where program updates and the FFmpeg component come from: the update
// service's manifest and the minisign public key that every package must be
// signed with. The program uses the compiled-in values; an automation run
// (tests) may point them at a server and key of its own.

#include <mutex>
#include <string>

namespace tavro {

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
