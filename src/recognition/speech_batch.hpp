#pragma once
// The speech recognition batch: each row's media converted with FFmpeg,
// recognized by the speech service and written beside it as SRT and/or TXT,
// one row at a time, every step reported as "subtitle-progress" and the run
// closed by one "subtitle-done".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/records.hpp"
#include "recognition/batch_setup.hpp"

namespace tavro {

struct SpeechBatchSettings {
    std::string endpoint;  // the full recognition URL, used as sent
    std::string language;
    std::uint32_t max_segment_chars = 0;
    bool overwrite = false;
    bool export_txt = false;
    bool export_srt = false;
};

struct SpeechBatchEnv : RecognitionEnv {
    std::optional<std::filesystem::path> ffmpeg;  // none: the run is refused
};

// The job. Refused without any event: "创建 ASR 客户端失败",
// "未找到 FFmpeg，无法本地转码音频". Otherwise every row reached ends in
// one of the sequences skipped / processing(12) failed / processing(12)
// processing(35) done-or-failed, or processing(12) cancelled when a cancel
// killed its conversion, or processing(12) processing(35) cancelled when a
// cancel gave up its upload (nothing is written, no later row starts);
// then "subtitle-done" is sent and the run succeeds, failed rows included.
Status run_speech_batch(const std::vector<SubtitleFileItem>& rows, const SpeechBatchSettings& settings,
                        const SpeechBatchEnv& env);

using StartAsrBatchArgs = RecognitionBatchArgs<SubtitleFileItem, SpeechBatchSettings>;

// Command start_asr_batch: the argument checks ("没有可处理的音视频文件",
// "至少选择一种输出格式：txt 或 srt"), then clears the shared cancel flag and
// runs the job to its end. Called on a thread of its own.
std::expected<void, std::string> start_asr_batch(const AppHandle& app, const StartAsrBatchArgs& args);

}  // namespace tavro
