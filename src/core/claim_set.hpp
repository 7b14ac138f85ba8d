#pragma once
// Names that at most one job may hold at a time (for example the batch a
// synthesis run works on). A claim is released when its holder goes away.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace tavro {

class ClaimSet : public std::enable_shared_from_this<ClaimSet> {
public:
    class Claim {
    public:
        Claim(Claim&& other) noexcept = default;
        Claim& operator=(Claim&&) = delete;
        Claim(const Claim&) = delete;
        ~Claim() {
            if (owner_) owner_->release(name_);
        }

    private:
        friend class ClaimSet;
        Claim(std::shared_ptr<ClaimSet> owner, std::string name) : owner_(std::move(owner)), name_(std::move(name)) {}
        std::shared_ptr<ClaimSet> owner_;
        std::string name_;
    };

    // The claim of `name`, or nothing when another holder has it.
    std::optional<Claim> try_claim(const std::string& name) {
        std::lock_guard lock(mutex_);
        if (!held_.insert(name).second) return std::nullopt;
        return Claim(shared_from_this(), name);
    }

    // Runs `work` only while no name is held, and lets no claim be taken
    // until it returns; false (and `work` not run) when some name is held.
    template <class Work>
    bool while_none_held(Work&& work) {
        std::lock_guard lock(mutex_);
        if (!held_.empty()) return false;
        std::forward<Work>(work)();
        return true;
    }

    bool is_held(const std::string& name) const {
        std::lock_guard lock(mutex_);
        return held_.contains(name);
    }

private:
    void release(const std::string& name) {
        std::lock_guard lock(mutex_);
        held_.erase(name);
    }

    mutable std::mutex mutex_;
    std::set<std::string> held_;
};

}  // namespace tavro
