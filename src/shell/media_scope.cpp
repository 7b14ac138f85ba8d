/*
 * Keeps a list of allowed roots, each either one exact path or a whole subtree, stored resolved so
 * they compare against resolved request paths. check resolves the requested path the same way and
 * compares it under the mutex. It tells apart a path outside every root from one inside a root
 * that is absent or not a regular file.
 */
#include "shell/media_scope.hpp"

#include <algorithm>

namespace tavro {

namespace fs = std::filesystem;

namespace {

// Canonical when the path exists, otherwise its lexical normal form.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (!ec) return canonical;
    // A path that cannot be resolved is kept in lexical form, so later comparisons match it only
    // by its spelling.
    return path.lexically_normal();
}

bool is_within(const fs::path& path, const fs::path& root) {
    auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    if (root_end == root.end()) return true;
    // "/a/b/" has an empty last element; it still covers "/a/b/c"
    return std::next(root_end) == root.end() && root_end->empty();
}

}  // namespace

void MediaScope::add(const fs::path& path, bool subtree) {
    if (!path.is_absolute()) return;
    Root root{resolved(path), subtree};
    std::lock_guard lock(mutex_);
    roots_.push_back(std::move(root));
}

void MediaScope::allow_tree(const fs::path& folder) { add(folder, true); }

void MediaScope::allow_picked(const fs::path& path) {
    std::error_code ec;
    add(path, fs::is_directory(path, ec));
}

bool MediaScope::covers(const fs::path& normal) const {
    return std::any_of(roots_.begin(), roots_.end(), [&](const Root& root) {
        return root.subtree ? is_within(normal, root.path) : normal == root.path;
    });
}

MediaScope::Verdict MediaScope::check(const fs::path& path) const {
    if (!path.is_absolute()) return Verdict::outside;
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    std::lock_guard lock(mutex_);
    // An unresolvable path whose lexical form lies under a root is reported missing, not outside,
    // so the route answers 404 rather than 403.
    if (ec) return covers(path.lexically_normal()) ? Verdict::missing : Verdict::outside;
    if (!covers(canonical)) return Verdict::outside;
    // A directory or special file inside a root counts as missing, never allowed.
    return fs::is_regular_file(canonical, ec) ? Verdict::allowed : Verdict::missing;
}

}  // namespace tavro
