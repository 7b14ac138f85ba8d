#include "dubbing/merge_audio.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "core/process.hpp"
#include "core/text.hpp"
#include "dubbing/batch_store.hpp"
#include "dubbing/run_rows.hpp"
#include "dubbing/tts_events.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// The absolute form FFmpeg is given: the resolved file when it exists, the
// stored path made absolute otherwise (relative names would be read against
// the list's folder, and a name like "http:x" as a protocol).
fs::path absolute_path(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (!ec) return resolved;
    resolved = fs::absolute(path, ec);
    return ec ? path : resolved;
}

std::string quote_for_concat(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out;
}

Status write_list(const fs::path& list_path, const std::string& text) {
    std::ofstream out(list_path, std::ios::binary | std::ios::trunc);
    if (!out) return fail(os_error_text(errno));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return fail(os_error_text(errno));
    return {};
}

Status make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(os_error_text(ec));
    return {};
}

}  // namespace

Result<std::string> concat_list_text(const std::vector<TaskAudio>& entries) {
    std::string list;
    for (const TaskAudio& entry : entries) {
        const std::string path = absolute_path(entry.path).string();
        // The list format has no way to write a line break inside a name.
        if (path.find_first_of("\r\n") != std::string::npos) {
            return fail(fmt::format("音频路径含有换行符，无法写入合并列表 {}", path_display(path)));
        }
        list += fmt::format("file '{}'\n", quote_for_concat(path));
    }
    return list;
}

Status join_task_audio(const fs::path& ffmpeg, const std::vector<TaskAudio>& entries, const fs::path& merged) {
    const fs::path folder = merged.parent_path();
    if (entries.size() == 1) {
        if (auto made = make_folder(folder); !made) return made;
        std::error_code ec;
        fs::copy_file(entries.front().path, merged, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail(os_error_text(ec));
        return {};
    }

    auto list = concat_list_text(entries);
    if (!list) return std::unexpected(std::move(list.error()));
    const fs::path list_path = absolute_path(folder) / "concat.txt";
    if (auto written = write_list(list_path, *list); !written) return written;
    if (auto made = make_folder(folder); !made) return made;
    std::error_code ignored;
    fs::remove(merged, ignored);

    const fs::path output = absolute_path(folder) / merged.filename();
    auto run = run_process({ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0",
                            "-i", list_path.string(), "-c", "copy", output.string()});
    if (!run) return fail(fmt::format("启动 FFmpeg 失败 {}", path_display(ffmpeg)), std::move(run.error()));
    fs::remove(list_path, ignored);

    std::error_code ec;
    const bool written = fs::exists(fs::status(merged, ec)) && !ec;
    if (run->exit_code == 0 && run->term_signal == 0 && written) return {};
    const std::string err = lossy_utf8(run->err);
    return fail(fmt::format("FFmpeg 合并音频失败：{}", take_chars(trim(err), 400)));
}

Status merge_batch_audio(const AppHandle& app, const SharedDb& db, const fs::path& ffmpeg, const fs::path& output_dir,
                         std::string_view batch_id, std::uint64_t total, std::uint64_t done, std::uint64_t failed,
                         bool cancelled, std::vector<TaskAudio> ready) {
    const bool merge = failed == 0 && total > 0 && done == total && ready.size() == total;
    if (!merge) {
        std::string_view status = task_status::kCancelled;
        if (failed > 0) status = cancelled ? task_status::kCancelled : task_status::kFailed;
        else if (!cancelled && total > 0 && done == total) status = task_status::kDone;
        {
            auto conn = db->lock();
            if (!conn) return fail(kDbLockFailedText);
            if (auto updated = set_batch_status(**conn, batch_id, status); !updated) return updated;
        }
        emit_tts_done(app, done, failed, total, cancelled, std::nullopt);
        return {};
    }

    std::stable_sort(ready.begin(), ready.end(), [](const TaskAudio& a, const TaskAudio& b) { return a.seq < b.seq; });
    const fs::path merged = output_dir / std::string(batch_id) / "merged.wav";
    const Status joined = join_task_audio(ffmpeg, ready, merged);

    if (joined) {
        const std::string merged_text = path_display(merged);
        {
            auto conn = db->lock();
            if (!conn) return fail(kDbLockFailedText);
            if (auto updated = set_batch_merged(**conn, batch_id, merged_text); !updated) return updated;
        }
        emit_tts_done(app, done, 0, total, false, merged_text);
        return {};
    }
    {
        auto conn = db->lock();
        if (!conn) return fail(kDbLockFailedText);
        if (auto updated = set_batch_merge_failed(**conn, batch_id); !updated) return updated;
        // Sent while the lock is still held, so no other writer comes between.
        emit_tts_progress(app, 0, task_status::kFailed, 100.0, total, total,
                          fmt::format("合并失败：{}", joined.error().message()), std::nullopt, std::nullopt);
    }
    emit_tts_done(app, done, 1, total, false, std::nullopt);
    return {};
}

}  // namespace tavro
