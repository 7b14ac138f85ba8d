#include "dubbing/merge_audio.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "core/ffmpeg_input.hpp"
#include "core/ffmpeg_run.hpp"
#include "core/file_read.hpp"
#include "core/text.hpp"
#include "core/audio_check.hpp"
#include "dubbing/batch_store.hpp"
#include "dubbing/run_rows.hpp"
#include "dubbing/tts_events.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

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

// Sets aside a task file the merge cannot read and fails its task. The task
// is then a candidate again for the next run: a failed task is synthesised
// anew, and nothing is left at its path for a queued run to adopt as done.
Status reject_task_audio(const AppHandle& app, const SharedDb& db, const TaskAudio& entry, std::uint64_t index,
                         std::uint64_t total, std::uint64_t done) {
    auto kept = keep_as_backup(entry.path);
    const std::string message = kept ? fmt::format("任务音频无法解码，已移到 {}", path_display(*kept))
                                     : fmt::format("任务音频无法解码：{}", path_display(entry.path));
    {
        auto conn = db->lock();
        if (!conn) return fail(kDbLockFailedText);
        if (auto s = update_task_status(**conn, entry.task_id, task_status::kFailed, std::nullopt, message); !s) return s;
    }
    emit_tts_progress(app, entry.task_id, task_status::kFailed, percent_of(done, total), index, total, message,
                      std::nullopt, std::nullopt);
    return {};
}

// FFmpeg's concat ends at the first file it cannot open and still exits 0:
// the merged file must last as long as its parts, or audio is missing.
Status check_merged_length(const fs::path& ffmpeg, const fs::path& merged, const std::vector<AudioLength>& parts) {
    auto length = audio_length(ffmpeg, merged);
    if (!length) return fail("合并后的音频无法解码", std::move(length.error()));
    double expected = 0;
    // PCM frames add up exactly; packet times are off by up to a frame
    double slack = length->exact ? 1e-6 : 0.1;
    for (const AudioLength& part : parts) {
        expected += part.seconds;
        if (!part.exact) slack += 0.1;
    }
    if (std::abs(length->seconds - expected) <= slack) return {};
    return fail(fmt::format("合并后的音频长 {:.3f} 秒，各任务音频共 {:.3f} 秒，合并不完整", length->seconds, expected));
}

}  // namespace

Result<std::string> concat_list_text(const std::vector<TaskAudio>& entries) {
    std::string list;
    for (const TaskAudio& entry : entries) {
        // Absolute: the demuxer reads a relative name against the list's folder.
        auto path = ffmpeg_output(entry.path);
        if (!path) return std::unexpected(std::move(path.error()));
        // The list format has no way to write a line break inside a name.
        if (path->find_first_of("\r\n") != std::string::npos) {
            return fail(fmt::format("音频路径含有换行符，无法写入合并列表 {}", path_display(*path)));
        }
        list += fmt::format("file '{}'\n", quote_for_concat(*path));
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
    auto list_path = ffmpeg_output(folder / "concat.txt");
    if (!list_path) return std::unexpected(std::move(list_path.error()));
    auto output = ffmpeg_output(merged);
    if (!output) return std::unexpected(std::move(output.error()));
    if (auto written = write_list(*list_path, *list); !written) return written;
    if (auto made = make_folder(folder); !made) return made;
    std::error_code ignored;
    fs::remove(merged, ignored);

    const FfmpegWording wording{
        .start_failed = ffmpeg_start_failed_text(ffmpeg),
        .failed = [](std::string detail) { return Error(fmt::format("FFmpeg 合并音频失败：{}", detail)); },
        .detail_chars = 400};
    auto run = run_ffmpeg(ffmpeg,
                          {"-hide_banner", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i", *list_path,
                           "-c", "copy", *output},
                          wording, merged);
    if (!run && !run.error().started) return std::unexpected(std::move(run.error().error));
    fs::remove(*list_path, ignored);  // once FFmpeg has run
    if (!run) return std::unexpected(std::move(run.error().error));
    return {};
}

Status merge_batch_audio(const AppHandle& app, const SharedDb& db, const fs::path& ffmpeg, const fs::path& output_dir,
                         std::string_view batch_id, std::uint64_t total, std::uint64_t done, std::uint64_t failed,
                         bool cancelled, std::vector<TaskAudio> ready) {
    bool merge = failed == 0 && total > 0 && done == total && ready.size() == total;
    std::vector<AudioLength> lengths;
    if (merge) {
        std::stable_sort(ready.begin(), ready.end(), [](const TaskAudio& a, const TaskAudio& b) { return a.seq < b.seq; });
        // Every file must be audio the merge can read; one that is not would
        // silently shorten merged.wav.
        for (std::size_t i = 0; i < ready.size(); ++i) {
            auto length = check_audio_file(ffmpeg, ready[i].path);
            if (length) {
                lengths.push_back(*length);
                continue;
            }
            --done;
            ++failed;
            if (auto rejected = reject_task_audio(app, db, ready[i], i + 1, total, done); !rejected) return rejected;
        }
        merge = failed == 0;
    }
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

    const fs::path merged = output_dir / std::string(batch_id) / "merged.wav";
    Status joined = join_task_audio(ffmpeg, ready, merged);
    if (joined) joined = check_merged_length(ffmpeg, merged, lengths);
    if (!joined) {
        std::error_code ignored;
        fs::remove(merged, ignored);  // an incomplete merge is not kept as if it were the batch
    }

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
