#include "dubbing/merge_audio.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/ffmpeg_input.hpp"
#include "core/ffmpeg_run.hpp"
#include "core/file_read.hpp"
#include "core/logging.hpp"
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

// The parts' lengths, in order; a part that is not finished audio fails the
// merge with a message naming it (a file can vanish or change after the run
// checked it).
Result<std::vector<AudioLength>> measure_parts(const fs::path& ffmpeg, const std::vector<TaskAudio>& parts) {
    std::vector<AudioLength> lengths;
    for (const TaskAudio& part : parts) {
        const TaskAudioCheck check = check_task_audio(part.path, ffmpeg);
        if (check.state == TaskAudioState::finished) {
            lengths.push_back(check.length);
            continue;
        }
        const std::string why = check.state == TaskAudioState::missing ? std::string("文件不存在") : check.problem;
        return fail(fmt::format("无法合并任务音频 {}：{}", path_display(part.path), why));
    }
    // The concat demuxer copies packets as they are: a part of another rate
    // or channel count would play at the wrong speed inside merged.wav.
    for (std::size_t i = 1; i < lengths.size(); ++i) {
        const AudioLength& first = lengths.front();
        const AudioLength& part = lengths[i];
        if (first.sample_rate == 0 || part.sample_rate == 0) continue;
        if (part.sample_rate == first.sample_rate && part.channels == first.channels) continue;
        return fail(fmt::format("无法合并任务音频 {}：{} Hz {} 声道，与 {} 的 {} Hz {} 声道不同",
                                path_display(parts[i].path), part.sample_rate, part.channels,
                                path_display(parts.front().path), first.sample_rate, first.channels));
    }
    return lengths;
}

void log_merge_failure(std::string_view batch_id, const Error& error) {
    if (auto logger = spdlog::get(kLoggerName)) {
        logger->error(fmt::format("合并失败 batch={}: {}", batch_id, error.chain()));
    }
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
                         RunEnd end) {
    const bool merge = end.failed == 0 && end.total > 0 && end.done == end.total && end.ready.size() == end.total;
    if (!merge) {
        std::string_view status = batch_status::kCancelled;
        if (end.failed > 0) status = end.cancelled ? batch_status::kCancelled : batch_status::kFailed;
        else if (end.cancelled) status = batch_status::kCancelled;
        // every task done but a file missing: no merged file, so not done
        else if (end.total > 0 && end.done == end.total) status = batch_status::kFailed;
        {
            auto conn = db->lock();
            if (!conn) return fail(kDbLockFailedText);
            if (auto updated = set_batch_status(**conn, end.batch_id, status); !updated) return updated;
        }
        emit_tts_done(app, end.done, end.failed, end.total, end.cancelled, std::nullopt);
        return {};
    }

    std::stable_sort(end.ready.begin(), end.ready.end(),
                     [](const TaskAudio& a, const TaskAudio& b) { return a.seq < b.seq; });
    const fs::path merged = output_dir / std::string(end.batch_id) / "merged.wav";
    auto lengths = measure_parts(ffmpeg, end.ready);
    Status joined = lengths ? join_task_audio(ffmpeg, end.ready, merged) : Status(std::unexpected(lengths.error()));
    if (joined) joined = check_merged_length(ffmpeg, merged, *lengths);
    if (!joined) {
        std::error_code ignored;
        fs::remove(merged, ignored);  // an incomplete merge is not kept as if it were the batch
        log_merge_failure(end.batch_id, joined.error());
    }

    if (joined) {
        const std::string merged_text = path_display(merged);
        {
            auto conn = db->lock();
            if (!conn) return fail(kDbLockFailedText);
            if (auto updated = set_batch_merged(**conn, end.batch_id, merged_text); !updated) return updated;
        }
        emit_tts_done(app, end.done, 0, end.total, false, merged_text);
        return {};
    }
    {
        auto conn = db->lock();
        if (!conn) return fail(kDbLockFailedText);
        if (auto updated = set_batch_merge_failed(**conn, end.batch_id); !updated) return updated;
        // Sent while the lock is still held, so no other writer comes between.
        emit_tts_progress(app, 0, TaskStatus::failed, 100.0, end.total, end.total,
                          fmt::format("合并失败：{}", joined.error().message()), std::nullopt, std::nullopt);
    }
    emit_tts_done(app, end.done, 1, end.total, false, std::nullopt);
    return {};
}

}  // namespace tavro
