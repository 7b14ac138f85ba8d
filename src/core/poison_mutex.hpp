#pragma once
// A mutex that owns its value and becomes "poisoned" when a holder's scope is
// left by an exception: later lockers get an error and run nothing, so no one
// continues on state that a failed holder may have left half-written.

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace tavro {

struct PoisonError {};

template <class T>
class PoisonableMutex {
public:
    template <class... Args>
    explicit PoisonableMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_lock_(other.exceptions_at_lock_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (!owner_) return;
            if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_.store(true);
            owner_->mutex_.unlock();
        }
        T& operator*() const noexcept { return owner_->value_; }
        T* operator->() const noexcept { return &owner_->value_; }

    private:
        friend class PoisonableMutex;
        explicit Guard(PoisonableMutex* owner) noexcept
            : owner_(owner), exceptions_at_lock_(std::uncaught_exceptions()) {}
        PoisonableMutex* owner_;
        int exceptions_at_lock_;
    };

    // Blocks until the lock is free; a poisoned mutex is released at once.
    std::expected<Guard, PoisonError> lock() {
        mutex_.lock();
        if (poisoned_.load()) {
            mutex_.unlock();
            return std::unexpected(PoisonError{});
        }
        return Guard(this);
    }

    bool is_poisoned() const noexcept { return poisoned_.load(); }

private:
    std::mutex mutex_;
    // Set by a holder; atomic so that is_poisoned() may look without the lock.
    std::atomic<bool> poisoned_{false};
    T value_;
};

// The text every database user but the dubbing runners reports.
inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";
// The text of the three dubbing runners.
inline constexpr const char* kDbLockFailedText = "数据库锁定失败";

}  // namespace tavro
