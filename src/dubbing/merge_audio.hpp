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

// How a run ended: its counts and the files of the tasks it counted done.
// A run checks every one of those files (check_task_audio) before it ends,
// so the counts say what is on disk.
struct RunEnd {
    std::string_view batch_id;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::uint64_t failed = 0;
    bool cancelled = false;
    std::vector<TaskAudio> ready;
};

// Writes the batch's final status, merges when every task is done with its
// file, and sends "tts-done". Fails only when the final batch update cannot
// be written ("数据库锁定失败" or the engine's text); no "tts-done" is sent
// then. A failed merge is a success that marks the batch failed, reports the
// merge error and logs it.
//
// Every task done but a file missing is no merged batch: it ends "failed".
// The merge reads every part first: one that is not finished audio, or whose
// rate or channels differ from the first part's, fails the merge with a
// message naming that file. merged.wav must last as long as its parts
// together, or the merge has failed (and the incomplete file is removed).
Status merge_batch_audio(const AppHandle& app, const SharedDb& db, const std::filesystem::path& ffmpeg,
                         const std::filesystem::path& output_dir, RunEnd end);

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
