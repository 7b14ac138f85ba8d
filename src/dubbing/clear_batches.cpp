/*
 * Empties the app's storage of batches. Deleting runs inside running_batches->while_none_held, so
 * it happens only when no batch run holds it, and the database lock is held for the whole clear.
 * Rows are deleted first; files are removed only once the delete has succeeded.
 */
#include "dubbing/clear_batches.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/poison_mutex.hpp"
#include "dubbing/run_rows.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

bool is_kept(const fs::path& name) {
    const std::string text = name.string();
    return std::find(std::begin(kKeptOutputEntries), std::end(kKeptOutputEntries), text) !=
           std::end(kKeptOutputEntries);
}

// Entries are collected first and removed after the listing ends, so the folder is never changed
// while it is being iterated; an unreadable folder is left as it is.
void empty_output_folder(const fs::path& output_dir) {
    std::error_code ec;
    fs::directory_iterator entries(output_dir, ec);
    if (ec) return;
    std::vector<fs::path> doomed;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
        // An error while listing stops the scan, and only the entries listed up to then are
        // removed.
        if (ec) break;
        if (!is_kept(it->path().filename())) doomed.push_back(it->path());
    }
    // remove_all deletes a symlink itself (top-level or nested), never what it points at.
    for (const fs::path& path : doomed) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

}  // namespace

std::expected<void, std::string> clear_all_batches(const AppState& state) {
    std::expected<void, std::string> cleared;
    const bool idle = state.running_batches->while_none_held([&] {
        auto conn = state.db->lock();
        if (!conn) {
            cleared = std::unexpected(std::string(kPoisonedLockText));
            return;
        }
        if (auto deleted = delete_all_batches(**conn); !deleted) {
            cleared = std::unexpected(deleted.error().message());
            return;
        }
        empty_output_folder(state.output_dir);
        std::error_code ignored;
        // Makes sure the output folder exists again after the clear, whatever the removals did.
        fs::create_directories(state.output_dir, ignored);
    });
    // A refusal takes precedence over anything the callback stored in cleared.
    if (!idle) return std::unexpected(std::string(kClearWhileRunningText));
    return cleared;
}

std::expected<void, std::string> clear_batches(const AppHandle& app) { return clear_all_batches(*app.state); }

}  // namespace tavro
