#pragma once
// Where a task's audio lives, and the one rule for when it is finished.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "core/audio_check.hpp"

namespace tavro {

// One entry of a run's ready list: a task's seq, its audio file and its row.
struct TaskAudio {
    std::int64_t seq = 0;
    std::filesystem::path path;
    std::int64_t task_id = 0;
};

// output_dir/<batch id>/<seq, at least four digits>.wav: 0007.wav, 12345.wav.
// The caller has checked the batch id (is_valid_batch_id).
std::filesystem::path task_wav_path(const std::filesystem::path& output_dir, std::string_view batch_id,
                                    std::int64_t seq);

// Status "done" with an audio path. A run looks at the disk when it starts
// and when it ends (check_task_audio); in between, a done task's file is the
// one that made it done.
bool task_audio_ready(const TaskItem& task);

// What is at a task's audio path.
enum class TaskAudioState {
    finished,  // audio that decodes to at least one frame, with a header that tells the truth
    missing,   // nothing there
    broken,    // something that is not finished audio
    unknown,   // only FFmpeg could tell, and none was found: left as it is
};

struct TaskAudioCheck {
    TaskAudioState state = TaskAudioState::missing;
    AudioLength length;   // when finished
    std::string problem;  // when broken: why, in the decoder's words
};

// The one rule for "this task's audio is finished", used before a run,
// at its end, by the merge and by the start-up restore.
TaskAudioCheck check_task_audio(const std::filesystem::path& file, const std::optional<std::filesystem::path>& ffmpeg);

}  // namespace tavro
