#pragma once
// The end of every synthesis run: the batch's final status, merged.wav from
// the task WAVs when every task is done, and the "tts-done" event.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "dubbing/task_audio.hpp"

namespace tavro {

// Fails only when the final batch update cannot be written ("数据库锁定失败"
// or the engine's text); no "tts-done" is sent then. A failed merge is a
// success that marks the batch failed and reports the merge error.
//
// Before merging, every file must be audio the merge can read
// (check_audio_file): a task whose file is not is failed with "任务音频无法解码，
// 已移到 {file}.bak-<ms>" (its file set aside, so the next run makes it
// again) and the batch ends failed without a merge. After merging, merged.wav
// must last as long as its parts together, or the merge has failed (and the
// incomplete file is removed).
Status merge_batch_audio(const AppHandle& app, const SharedDb& db, const std::filesystem::path& ffmpeg,
                         const std::filesystem::path& output_dir, std::string_view batch_id, std::uint64_t total,
                         std::uint64_t done, std::uint64_t failed, bool cancelled, std::vector<TaskAudio> ready);

// The FFmpeg concat list of the files, in the given order: one
// "file '<absolute path>'" line each (ffmpeg_output), a quote written as
// '\''. A path holding a line break cannot be written there and fails.
Result<std::string> concat_list_text(const std::vector<TaskAudio>& entries);

// Joins the files (already in seq order) into `merged`: a copy for one file,
// FFmpeg's concat demuxer with stream copy for more. The error is the merge
// error the user sees after "合并失败：".
Status join_task_audio(const std::filesystem::path& ffmpeg, const std::vector<TaskAudio>& entries,
                       const std::filesystem::path& merged);

}  // namespace tavro
