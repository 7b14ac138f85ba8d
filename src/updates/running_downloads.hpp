#pragma once
// The downloads that run now (the FFmpeg component, program updates), so
// that the page can cancel one and the program, when it exits, can cancel
// all of them and wait until each has removed its temporary folder.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tavro {

class RunningDownloads {
public:
    // One running download, registered under its key while the value lives:
    // end it only once its temporary folder is gone. Its flag is the abandon
    // flag of the download's HTTP client.
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              key_(std::move(other.key_)),
              flag_(std::move(other.flag_)) {}
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();

        std::shared_ptr<const std::atomic<bool>> flag() const { return flag_; }
        bool cancelled() const { return flag_->load(); }

    private:
        friend class RunningDownloads;
        Ticket(RunningDownloads* owner, std::string key, std::shared_ptr<std::atomic<bool>> flag)
            : owner_(owner), key_(std::move(key)), flag_(std::move(flag)) {}

        RunningDownloads* owner_;
        std::string key_;
        std::shared_ptr<std::atomic<bool>> flag_;
    };

    Ticket begin(std::string key);
    // Asks the downloads under `key` to stop; false when none runs.
    bool cancel(std::string_view key);
    // At exit: cancels every download and waits until all have ended, at
    // most `limit` (a transfer notices within about a second).
    void cancel_all_and_wait(std::chrono::milliseconds limit);

private:
    void end(const std::string& key, const std::shared_ptr<std::atomic<bool>>& flag);

    std::mutex mutex_;
    std::condition_variable ended_;
    std::multimap<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> running_;
};

}  // namespace tavro
