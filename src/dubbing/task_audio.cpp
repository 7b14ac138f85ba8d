#include "dubbing/task_audio.hpp"

#include <system_error>

#include <fmt/format.h>

#include "core/speech_service.hpp"
#include "dubbing/batch_store.hpp"

namespace tavro {

std::filesystem::path task_wav_path(const std::filesystem::path& output_dir, std::string_view batch_id,
                                    std::int64_t seq) {
    return output_dir / std::string(batch_id) / fmt::format("{:04}.wav", seq);
}

bool task_audio_ready(const TaskItem& task) {
    if (task.status != task_status::kDone || !task.audio_path) return false;
    // Any kind of entry will do; only a failed lookup (nothing there) counts.
    std::error_code ec;
    const auto st = std::filesystem::status(std::filesystem::path(*task.audio_path), ec);
    return !ec && std::filesystem::exists(st);
}

bool is_complete_wav_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
    const auto size = std::filesystem::file_size(path, ec);
    return !ec && size >= kMinWavBytes;
}

}  // namespace tavro
