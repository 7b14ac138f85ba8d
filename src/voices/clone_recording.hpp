#pragma once
// save_clone_recording: recorded bytes sent by a page become a file in
// output_dir/clone_recordings. (This program's page records through the
// recorder instead; the command stays callable.)

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/error.hpp"

namespace tavro {

// Trimmed, leading dots removed, ASCII lower-cased; anything outside ogg,
// wav, mp3, m4a, aac, webm, flac (or nothing) becomes "webm".
std::string recording_extension(const std::optional<std::string>& extension);

struct SaveCloneRecordingArgs {
    std::vector<std::uint8_t> data;
    std::optional<std::string> extension;
};
// save_clone_recording {data, extension?}: writes "record_{ms}.{ext}" and
// answers its path. Errors: "录音数据为空", "创建录音目录失败：{e}",
// "写入录音失败：{e}".
Result<std::string> save_clone_recording(const AppHandle& app, const SaveCloneRecordingArgs& args);

}  // namespace tavro
