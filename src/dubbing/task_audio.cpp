/*
 * Locates a task's audio file and judges what is there. It first checks whether anything exists at
 * the path, then lets the audio check decode it, using FFmpeg when one is known.
 */
#include "dubbing/task_audio.hpp"

#include <system_error>

#include <fmt/format.h>

#include "dubbing/batch_store.hpp"

namespace tavro {

namespace fs = std::filesystem;

std::filesystem::path task_wav_path(const std::filesystem::path& output_dir, std::string_view batch_id,
                                    std::int64_t seq) {
    return output_dir / std::string(batch_id) / fmt::format("{:04}.wav", seq);
}

bool task_audio_ready(const TaskItem& task) { return task.status == TaskStatus::done && task.audio_path.has_value(); }

namespace {

TaskAudioCheck verdict(TaskAudioState state, std::string problem = {}) {
    TaskAudioCheck check;
    check.state = state;
    check.problem = std::move(problem);
    return check;
}

}  // namespace

TaskAudioCheck check_task_audio(const fs::path& file, const std::optional<fs::path>& ffmpeg) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and is judged by
    // the decoder. Any error counts as missing.
    const auto st = fs::symlink_status(file, ec);
    if (ec || !fs::exists(st)) return verdict(TaskAudioState::missing);
    // Without FFmpeg an empty path is passed, leaving the check to what it can read alone.
    auto checked = check_audio_file(ffmpeg.value_or(fs::path()), file);
    if (!checked) {
        // Without FFmpeg a format libsndfile does not read cannot be judged
        // (only the restore looks without it; a run always has FFmpeg).
        if (!ffmpeg) return verdict(TaskAudioState::unknown);
        return verdict(TaskAudioState::broken, checked.error().message());
    }
    TaskAudioCheck finished = verdict(TaskAudioState::finished);
    // Only a finished verdict carries a length. The other states keep the default.
    finished.length = *checked;
    return finished;
}

}  // namespace tavro
