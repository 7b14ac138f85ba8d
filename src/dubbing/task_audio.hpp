#pragma once
// Where a task's audio lives and whether it is there.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/records.hpp"

namespace tavro {

// One entry of a run's ready list: a task's seq, its WAV file and its row.
struct TaskAudio {
    std::int64_t seq = 0;
    std::filesystem::path path;
    std::int64_t task_id = 0;
};

// output_dir/<batch id>/<seq, at least four digits>.wav: 0007.wav, 12345.wav.
// The caller has checked the batch id (is_valid_batch_id).
std::filesystem::path task_wav_path(const std::filesystem::path& output_dir, std::string_view batch_id,
                                    std::int64_t seq);

// Status exactly "done", an audio path, and something at that path.
bool task_audio_ready(const TaskItem& task);

// A regular file of at least 44 bytes (a WAV header) at `path`. Task audio is
// only ever renamed into place once complete, so this is a finished file.
bool is_complete_wav_file(const std::filesystem::path& path);

}  // namespace tavro
