/*
 * Runs the speech recognition batch. run_speech_batch builds the HTTP client and checks for
 * FFmpeg, then SpeechRun hands each row index to process_row through drive_rows. Each row is
 * handled in order: find the outputs it still needs, convert its media to a WAV in the run's
 * private folder, upload that WAV with recognize_speech, check the answer and write SRT and/or TXT
 * atomically, then delete the WAV. Every row reports progress through RowSteps at 12 and 35 and
 * then one closing state, and the run ends with a single subtitle_done event. The folder is
 * created once, in SpeechRun's constructor, and is shared by all rows.
 */
#include "recognition/speech_batch.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/atomic_file.hpp"
#include "core/ffmpeg_lookup.hpp"
#include "core/records_json.hpp"
#include "core/text.hpp"
#include "core/unix_time.hpp"
#include "recognition/audio_extract.hpp"
#include "recognition/batch_progress.hpp"
#include "recognition/batch_rows.hpp"
#include "recognition/format_label.hpp"
#include "recognition/media_kinds.hpp"
#include "recognition/output_paths.hpp"
#include "recognition/run_folder.hpp"
#include "recognition/speech_request.hpp"
#include "recognition/srt_text.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// Which outputs one row still needs.
struct Needed {
    // Set when SRT export is on and output_needed, given the overwrite setting and the row's SRT
    // path, says the file must still be written.
    bool srt = false;
    bool txt = false;
    // When false, process_row skips the row without converting or uploading anything.
    bool any() const noexcept { return srt || txt; }
};

// The caller passes the TXT path, which is the row's path with a "txt" extension.
Needed needed_outputs(const SubtitleFileItem& row, const std::string& txt_path, const SpeechBatchSettings& s) {
    return {output_needed(s.export_srt, s.overwrite, row.srt_path), output_needed(s.export_txt, s.overwrite, txt_path)};
}

// On failure the message names the output kind and path, and the system error is kept as the
// cause.
Status write_output(const std::string& path, std::string_view content, std::string_view what) {
    auto written = write_file_atomically(fs::path(path), content);
    if (!written) return fail(fmt::format("写入 {} 失败 {}", what, path), written.error());
    return {};
}

// Checks the answer against the request, then writes what is needed. An
// SRT failure ends the row before the TXT.
Status write_outputs(const AsrResponse& answer, const SubtitleFileItem& row, const std::string& txt_path,
                     Needed needed, const SpeechBatchSettings& settings) {
    // This is the trimmed text that goes into the TXT, so an all-blank answer counts as empty.
    const std::string_view text = trim(answer.text);
    // These checks go by the settings, not by `needed`: with SRT export on, an answer without
    // segments fails the row even when only the TXT is still missing.
    if (settings.export_srt && answer.segments.empty())
        return fail("ASR 未返回字幕分段（请确认 timestamps=true，且服务支持对轴）");
    if (!settings.export_srt && text.empty()) return fail("ASR 未返回识别文本");
    if (needed.srt) {
        const std::string srt = srt_text(answer.segments);
        // srt_text returns an empty string when every segment's text is blank after cue_line.
        if (srt.empty()) return fail("ASR 分段文本为空");
        if (auto w = write_output(row.srt_path, srt, "SRT"); !w) return w;
    }
    if (needed.txt) {
        // With SRT export on, the empty-text check above was skipped, so an empty text fails only
        // here, possibly after the SRT was already written.
        if (text.empty()) return fail("ASR 没有返回带标点的完整文本");
        if (auto w = write_output(txt_path, std::string(text) + "\n", "TXT"); !w) return w;
    }
    return {};
}

class SpeechRun {
public:
    SpeechRun(const std::vector<SubtitleFileItem>& rows, const SpeechBatchSettings& settings,
              const SpeechBatchEnv& env, const HttpClient& client, const fs::path& ffmpeg)
        : rows_(rows), settings_(settings), env_(env), client_(client), ffmpeg_(ffmpeg),
          steps_(*env.events, PageEvent::subtitle_progress, "语音识别", rows) {
        // Without the private folder every conversion fails below, as it
        // would when FFmpeg cannot write its output.
        if (auto folder = RunFolder::create("tavro_asr_", env.temp_parent)) folder_.emplace(std::move(*folder));
    }

    // drive_rows stops starting rows once the cancel flag is set, and its result is sent as the
    // single done event after the last row.
    void run() {
        const SubtitleDoneEvent done{
            drive_rows(rows_.size(), *env_.cancel_requested, [this](std::size_t i) { return process_row(i); })};
        env_.events->send(PageEvent::subtitle_done, to_json(done));
    }

private:
    RowOutcome process_row(std::size_t i) {
        const SubtitleFileItem& row = rows_[i];
        const std::string txt_path = with_extension(row.path, "txt");
        const Needed needed = needed_outputs(row, txt_path, settings_);
        // The label reflects the chosen formats and is used only in the skip message.
        const std::string_view label = subtitle_format_label(settings_.export_srt, settings_.export_txt);
        if (!needed.any()) {
            steps_.send(i, "skipped", 0, fmt::format("跳过：同名 {} 已存在", label));
            return RowOutcome::skipped;
        }

        // The progress wording depends on whether the row is already an audio file.
        steps_.send(i, "processing", 12, is_audio_file(fs::path(row.path)) ? "正在转码音频" : "正在提取音频");
        // This is an empty path when the run folder could not be created.
        const fs::path wav = temp_wav_path(i);
        if (auto converted = convert(row, wav); !converted) {
            // Whatever FFmpeg left goes with the run folder. A cancel kills
            // the conversion at once (a long video would otherwise hold the
            // batch until FFmpeg is through).
            if (env_.cancel_requested->load()) {
                steps_.send(i, "cancelled", 0, kRowCancelledMessage);
                return RowOutcome::cancelled;
            }
            steps_.send(i, "failed", 100, fmt::format("本地转码音频失败：{}", converted.error().message()));
            return RowOutcome::failed;
        }

        steps_.send(i, "processing", 35, "正在调用 ASR 识别");
        // Segment timestamps are requested only when SRT is exported.
        const SpeechRequest request{settings_.endpoint, settings_.language, settings_.export_srt,
                                    settings_.max_segment_chars};
        auto answer = recognize_speech(client_, request, wav);
        // A failed request passes its own error on; otherwise write_outputs decides the row's
        // result.
        const Status outcome =
            answer ? write_outputs(*answer, row, txt_path, needed, settings_) : Status(std::unexpected(answer.error()));
        // The WAV is removed whatever the outcome, and the error_code keeps a missing file from
        // throwing.
        std::error_code ec;
        fs::remove(wav, ec);
        // A cancel gives up the upload at once (a service that never answers
        // would otherwise hold the batch for the client's 1800 s).
        if (!answer && env_.cancel_requested->load()) {
            // Only a failed request counts as cancelled; once an answer has arrived, its written
            // result stands even if a cancel came meanwhile.
            steps_.send(i, "cancelled", 0, kRowCancelledMessage);
            return RowOutcome::cancelled;
        }
        if (!outcome) {
            steps_.send(i, "failed", 100, fmt::format("失败：{}", outcome.error().message()));
            return RowOutcome::failed;
        }
        // The label comes from `needed`, so it names only the outputs this row actually wrote.
        steps_.send(i, "done", 100, fmt::format("{} 已生成", subtitle_format_label(needed.srt, needed.txt)));
        return RowOutcome::done;
    }

    // The row index keeps names distinct within one run even when the clock returns the same
    // millisecond.
    fs::path temp_wav_path(std::size_t i) const {
        const std::string name = fmt::format("tavro_asr_{}_{}.wav", unix_millis_now(), i);
        return folder_ ? folder_->path() / name : fs::path();
    }

    // The cancel flag is passed down so that a cancel can kill an extraction in progress.
    Status convert(const SubtitleFileItem& row, const fs::path& wav) {
        if (!folder_) return fail("FFmpeg 转码音频失败");
        return extract_speech_audio(ffmpeg_, row.path, wav, env_.cancel_requested.get());
    }

    // These are references to the caller's objects, which must outlive run().
    const std::vector<SubtitleFileItem>& rows_;
    const SpeechBatchSettings& settings_;
    const SpeechBatchEnv& env_;
    const HttpClient& client_;
    const fs::path& ffmpeg_;
    // Empty when folder creation failed. The folder is removed with its contents when SpeechRun is
    // destroyed.
    std::optional<RunFolder> folder_;
    RowSteps<SubtitleFileItem> steps_;
};

}  // namespace

// The client is created first, then FFmpeg is checked; neither failure sends an event. Once rows
// start, the result is success even when rows failed.
Status run_speech_batch(const std::vector<SubtitleFileItem>& rows, const SpeechBatchSettings& settings,
                        const SpeechBatchEnv& env) {
    auto client = make_http_client(env.http, env.cancel_requested);
    if (!client) return fail("创建 ASR 客户端失败", to_error(client.error()));
    if (!env.ffmpeg) return fail("未找到 FFmpeg，无法本地转码音频");
    // The temporary SpeechRun lives only for this call, so its folder is gone when the call
    // returns.
    SpeechRun(rows, settings, env, **client, *env.ffmpeg).run();
    return {};
}

std::expected<void, std::string> start_asr_batch(const AppHandle& app, const StartAsrBatchArgs& args) {
    const SpeechBatchSettings& settings = args.settings;
    // The arguments are checked before any environment is set up or any event is sent.
    if (args.files.empty()) return std::unexpected(std::string("没有可处理的音视频文件"));
    if (!settings.export_srt && !settings.export_txt)
        return std::unexpected(std::string("至少选择一种输出格式：txt 或 srt"));
    const SpeechBatchEnv env{start_recognition_env(app), find_ffmpeg()};
    return to_text_result(run_speech_batch(args.files, settings, env));
}

}  // namespace tavro
