#include "core/private_temp_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/proc_stat.hpp"
#include "core/text.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOwnPrefix = "tavro_";

// A process: its id and when it started (clock ticks since boot).
struct Owner {
    long long pid = 0;
    unsigned long long start = 0;
    bool operator==(const Owner&) const = default;
};

template <class N>
std::optional<N> whole_number(std::string_view text) {
    N value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The process with its start time (field 22 of /proc/<pid>/stat); nothing
// when it is gone.
std::optional<Owner> running_process(long long pid) {
    const auto fields = proc_stat_fields(pid);
    constexpr std::size_t kStartTime = 22 - 3;
    if (!fields || fields->size() <= kStartTime) return std::nullopt;
    const auto start = whole_number<unsigned long long>((*fields)[kStartTime]);
    if (!start) return std::nullopt;
    return Owner{pid, *start};
}

// The owner written into a folder name "tavro_…<pid>.<start>.XXXXXX", or
// nothing for any other name.
std::optional<Owner> owner_of(std::string_view name) {
    if (!name.starts_with(kOwnPrefix) || name.size() < 7 || name[name.size() - 7] != '.') return std::nullopt;
    const std::string_view owned = name.substr(0, name.size() - 7);  // "…<pid>.<start>"
    const std::size_t dot = owned.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::size_t digits = dot;
    while (digits > 0 && owned[digits - 1] >= '0' && owned[digits - 1] <= '9') --digits;
    const auto pid = whole_number<long long>(owned.substr(digits, dot - digits));
    const auto start = whole_number<unsigned long long>(owned.substr(dot + 1));
    if (!pid || !start || *pid <= 0) return std::nullopt;
    return Owner{*pid, *start};
}

}  // namespace

Result<fs::path> make_owned_temp_dir(const fs::path& parent, std::string_view prefix) {
    std::error_code ec;
    const fs::path base = parent.empty() ? fs::temp_directory_path(ec) : parent;
    if (ec) return fail(os_error_text(ec));
    const long long pid = ::getpid();
    const Owner self = running_process(pid).value_or(Owner{pid, 0});
    std::string pattern = (base / fmt::format("{}{}.{}.XXXXXX", prefix, self.pid, self.start)).string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
    return fs::path(pattern);
}

std::size_t remove_orphaned_temp_dirs(const fs::path& parent) {
    std::error_code ec;
    const fs::path base = parent.empty() ? fs::temp_directory_path(ec) : parent;
    if (ec) return 0;
    std::size_t removed = 0;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const auto owner = owner_of(it->path().filename().string());
        if (!owner) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // Its owner runs (or restarted into a new version). A start time of
        // 0 means the owner could not read its own: the id alone decides.
        const auto now = running_process(owner->pid);
        if (now && (owner->start == 0 || *now == *owner)) continue;
        std::error_code removal;
        fs::remove_all(it->path(), removal);  // never follows links out of the folder
        if (!removal) ++removed;
    }
    return removed;
}

Result<PrivateTempDir> PrivateTempDir::create(const fs::path& parent, std::string_view prefix) {
    auto made = make_owned_temp_dir(parent, prefix);
    if (!made) return fail("创建临时文件失败", std::move(made.error()));
    return PrivateTempDir(std::move(*made));
}

void PrivateTempDir::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);  // never follows links out of the folder
    path_.clear();
}

}  // namespace tavro
