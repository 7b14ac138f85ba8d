/*
 * Prepares a voice-clone reference from a media file. The first kCloneExcerptSeconds are pulled
 * out as a WAV, a 16 kHz mono copy goes to an ASR service, and a complete-sentence window is
 * picked from its answer. That window is then cut from the extracted WAV as the prompt audio.
 * check_clone_reference validates the input and builds a CloneJob, prepare_clone_reference_job
 * runs the steps and logs a failure, and prepare_clone_reference chains the two. The FFmpeg steps
 * share ffmpeg_files for path conversion and run_ffmpeg_step for error wording.
 */
#include "voices/clone_reference.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "core/failure_log.hpp"
#include "core/ffmpeg_input.hpp"
#include "core/ffmpeg_lookup.hpp"
#include "core/file_utils.hpp"
#include "core/input_file.hpp"
#include "core/ffmpeg_run.hpp"
#include "core/record_readers.hpp"
#include "core/service_call.hpp"
#include "core/speech_service.hpp"
#include "core/text.hpp"
#include "core/unix_time.hpp"
#include "voices/reference_window.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// stat() succeeds: a dangling link, or a path below a folder we may not
// search, reads as absent.
bool exists_at(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

// The input and output as FFmpeg is given them; `what` names the input in
// the failure ("输入文件", "输入音频").
struct FfmpegFiles {
    std::string input;
    std::string output;
};

// A refused input keeps its cause under input_error with a "cannot read" message; any other input
// failure is reported as a missing file. An output that ffmpeg_output cannot convert passes its
// own error up unchanged.
Result<FfmpegFiles> ffmpeg_files(const fs::path& input, const fs::path& output, std::string_view what) {
    auto in = ffmpeg_input(input);
    if (!in && in.error().refused) {
        return std::unexpected(input_error(fmt::format("无法读取{}：{}", what, path_display(input)), std::move(in.error())));
    }
    if (!in) return fail(fmt::format("{}不存在：{}", what, path_display(input)));
    auto out = ffmpeg_output(output);
    if (!out) return std::unexpected(std::move(out.error()));
    return FfmpegFiles{std::move(*in), std::move(*out)};
}

// How the clone tab words the failures of an FFmpeg step:
// "{start_failed}：{ffmpeg}（输入：{input}）" when FFmpeg cannot start, else
// "{failed}：{detail}", or "{failed}{silent_detail}" when it said nothing.
struct FfmpegRun {
    std::string_view start_failed;  // "启动 ffmpeg …失败"
    std::string_view failed;        // "ffmpeg …失败"
    std::string silent_detail;      // "（输入：…）"
};

Status run_ffmpeg_step(const fs::path& ffmpeg, const fs::path& input, const fs::path& output,
                       const std::vector<std::string>& args, const FfmpegRun& texts) {
    // The failed callback uses the silent form when FFmpeg printed nothing, so the message never
    // ends in a bare colon; detail_chars is passed as 500.
    const FfmpegWording wording{
        .start_failed = fmt::format("{}：{}（输入：{}）", texts.start_failed, path_display(ffmpeg), path_display(input)),
        .failed =
            [&](std::string detail) {
                if (detail.empty()) return Error(fmt::format("{}{}", texts.failed, texts.silent_detail));
                return Error(fmt::format("{}：{}", texts.failed, detail));
            },
        .detail_chars = 500};
    auto run = run_ffmpeg(ffmpeg, args, wording, output);
    if (!run) return std::unexpected(std::move(run.error().error));
    return {};
}

Status create_parent(const fs::path& output) {
    std::error_code ec;
    // A bare file name has no parent path, so nothing is created and ec stays clear.
    if (output.has_parent_path()) fs::create_directories(output.parent_path(), ec);
    if (ec) return fail(os_error_text(ec));
    return {};
}

std::string_view strip_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string suggested_voice_id(const fs::path& source) {
    const fs::path name = source.filename();
    // Example: "/clips/my voice.mp4" gives "my voice". An empty, "." or ".." name, a stem that is
    // not valid UTF-8, or a blank stem gives "clone-voice".
    if (name.empty() || name == "." || name == "..") return "clone-voice";
    const std::string stem = name.stem().string();
    if (!is_valid_utf8(stem)) return "clone-voice";
    const std::string_view trimmed = trim(stem);
    return trimmed.empty() ? std::string("clone-voice") : std::string(trimmed);
}

std::string seconds_text(double seconds) {
    char buffer[400];
    // Fixed notation with three decimals: 30 gives "30.000" and 2.35 gives "2.350". The buffer
    // fits the longest fixed rendering of any finite double; on a to_chars error the text falls
    // back to "0.000".
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 3);
    if (ec != std::errc{}) return "0.000";
    return std::string(buffer, end);
}

Status ffmpeg_extract_source_audio(const fs::path& ffmpeg, const fs::path& input, const fs::path& output,
                                   double seconds) {
    auto files = ffmpeg_files(input, output, "输入文件");
    if (!files) return std::unexpected(std::move(files.error()));
    if (auto made = create_parent(output); !made) return made;
    // -ss and -t come before -i, so FFmpeg applies them to the input and reads only the first
    // `seconds` seconds.
    std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-y", "-ss", "0",
                                  "-t", seconds_text(seconds), "-i", files->input};
    // Video inputs get -vn so only audio is written; the output is 16-bit PCM, 44.1 kHz, mono WAV.
    if (is_video_path(input)) args.push_back("-vn");
    for (const char* a : {"-acodec", "pcm_s16le", "-ar", "44100", "-ac", "1", "-f", "wav"}) args.push_back(a);
    args.push_back(files->output);
    return run_ffmpeg_step(ffmpeg, input, output, args,
                      {"启动 ffmpeg 分离音频失败", "ffmpeg 分离音频失败", "（输入：" + path_display(input) + "）"});
}

Status ffmpeg_cut_range(const fs::path& ffmpeg, const fs::path& input, const fs::path& output, double start,
                        double duration, bool resample) {
    // The negated test also rejects NaN, which a plain duration <= 0 check would let through.
    if (!(duration > 0)) return fail("截取时长无效");
    auto files = ffmpeg_files(input, output, "输入音频");
    if (!files) return std::unexpected(std::move(files.error()));
    if (auto made = create_parent(output); !made) return made;
    // Here -ss and -t follow -i, so they apply to the output: FFmpeg decodes from the start and
    // keeps only the requested range.
    std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-y", "-i", files->input,
                                  "-ss", seconds_text(start), "-t", seconds_text(duration), "-acodec", "pcm_s16le"};
    // Resampling to 16 kHz mono is for the ASR copy; without it the cut keeps the input's rate and
    // channels, as the prompt clip does.
    if (resample) {
        for (const char* a : {"-ar", "16000", "-ac", "1"}) args.push_back(a);
    }
    for (const char* a : {"-f", "wav"}) args.push_back(a);
    args.push_back(files->output);
    return run_ffmpeg_step(
        ffmpeg, input, output, args,
        {"启动 ffmpeg 截取失败", "ffmpeg 截取音频失败",
         "（输入：" + path_display(input) + "，输出：" + path_display(output) + "）"});
}

Result<AsrResponse> recognize_reference_audio(std::string_view endpoint, const fs::path& audio, HttpProfile profile,
                                              AbandonFlag abandon) {
    // The checks run cheapest first (empty URL, missing file, unreadable or undersized file), so
    // no HTTP client is built for input that cannot succeed.
    const std::string url(strip_trailing_slashes(trim(endpoint)));
    if (url.empty()) return fail("ASR 地址为空");
    if (!exists_at(audio)) return fail("ASR 音频不存在：" + path_display(audio));
    auto fit = open_input_file(audio, InputKind::audio);
    if (!fit) return fail("读取 ASR 音频失败：" + path_display(audio), std::move(fit.error().error));
    if (fit->size < kMinWavBytes) return fail(fmt::format("ASR 音频过小（{} 字节）：{}", fit->size, path_display(audio)));

    auto client = make_http_client(profile, std::move(abandon));
    if (!client) return fail(client.error().text);
    auto response = send_recognition_upload(
        **client, RecognitionUpload{.service = "ASR",
                                    .endpoint = url,
                                    .file = audio,
                                    .fallback_name = "audio.wav",
                                    .unreadable_text = "读取 ASR 音频失败",
                                    .kind = InputKind::audio,
                                    .fields = {HttpPart::text("language", "Chinese"), HttpPart::text("timestamps", "true"),
                                               HttpPart::text("max_segment_chars", "30")},
                                    .file_type = "audio/wav",
                                    .answer_word = "响应"});
    if (!response) return std::unexpected(std::move(response.error()));
    // A non-success status becomes an error naming the service detail and the URL, before the body
    // is parsed.
    if (!response->ok()) {
        return fail(fmt::format("ASR {}（{}）", service_error_detail(response->status, response->body), url));
    }
    // The body is decoded lossily and stripped of BOMs; a parse failure quotes at most its first
    // 300 characters and keeps the parser's error as the cause.
    const std::string decoded = lossy_utf8(response->body);
    const std::string_view text = strip_boms_and_trim(decoded);
    auto answer = read_asr_response(text);
    if (!answer) {
        return fail(fmt::format("解析 ASR 响应失败（{}）: {}", url, take_chars(text, 300)), std::move(answer.error()));
    }
    return std::move(*answer);
}

namespace {

Result<CloneReference> prepare_reference_steps(const CloneJob& job, const CloneSeams& seams) {
    // The seams let a caller replace the FFmpeg lookup, the clock and the ASR profile; without a
    // seam, the real lookup and clock are used.
    const std::optional<fs::path> ffmpeg = seams.find_ffmpeg ? seams.find_ffmpeg() : find_ffmpeg();
    if (!ffmpeg) return fail("未找到 ffmpeg 组件。请到 设置 → 版本检测 → FFmpeg 组件 一键下载");
    std::error_code ec;
    fs::create_directories(job.work_dir, ec);
    if (ec) return fail("创建工作目录失败：" + os_error_text(ec));

    // All three files share one millisecond stamp, clamped to at least 0, so one run's files
    // belong together and the names never carry a minus sign.
    const std::int64_t ms = std::max<std::int64_t>(seams.now_ms ? seams.now_ms() : unix_millis_now(), 0);
    const int n = kCloneExcerptSeconds;
    const fs::path source_wav = job.work_dir / fmt::format("source_{}s_{}.wav", n, ms);
    const fs::path asr_wav = job.work_dir / fmt::format("asr_{}s_{}.wav", n, ms);
    const fs::path prompt_wav = job.work_dir / fmt::format("prompt_{}.wav", ms);

    // Each step shows only the outermost message of its inner error.
    const auto wrap = [](Error inner, std::string context) {
        context += inner.message();
        return fail(std::move(context), std::move(inner));
    };

    // Both branches make the same call; is_video changes only the failure wording.
    if (auto s = ffmpeg_extract_source_audio(*ffmpeg, job.source, source_wav, n); !s) {
        return wrap(std::move(s.error()),
                    job.is_video ? fmt::format("【ffmpeg 分离音频】视频提取前 {}s 失败（ffmpeg={}）：", n, path_display(*ffmpeg))
                                 : fmt::format("【ffmpeg 截取】前 {}s 失败（ffmpeg={}）：", n, path_display(*ffmpeg)));
    }
    // The ASR copy is cut from source_wav rather than the original file, so it covers the same
    // first n seconds.
    if (auto s = ffmpeg_cut_range(*ffmpeg, source_wav, asr_wav, 0, n, true); !s) {
        return wrap(std::move(s.error()), "【ffmpeg 转码】ASR 用 16k 单声道失败：");
    }
    auto answer = recognize_reference_audio(job.endpoint, asr_wav, seams.asr_profile, job.abandon);
    if (!answer) return wrap(std::move(answer.error()), "【ASR 请求】" + job.endpoint + " → ");

    const ReferenceWindow window = pick_reference_window(*answer, kCloneWindowLimitMs);
    // A window with no length, or with only blank text, fails here; the message states the
    // recognized text's length and the segment count.
    if (window.end_ms <= window.start_ms || trim(window.text).empty()) {
        return fail(fmt::format("【ASR 结果】未识别到可用完整句（text 长度 {}，segments {}）。请换更清晰的参考音/视频",
                                count_chars(trim(answer->text)), answer->segments.size()));
    }
    // Example: a 2350–7800 ms window gives -ss 2.350 -t 5.450; any length under 0.2 s is raised to
    // 0.2.
    const double start = static_cast<double>(window.start_ms) / 1000.0;
    const double length = std::max((static_cast<double>(window.end_ms) - static_cast<double>(window.start_ms)) / 1000.0, 0.2);
    // The prompt is cut from source_wav without resampling, so it stays 44.1 kHz mono while the
    // ASR copy is 16 kHz.
    if (auto s = ffmpeg_cut_range(*ffmpeg, source_wav, prompt_wav, start, length, false); !s) {
        return wrap(std::move(s.error()), "【ffmpeg 截取】按时间轴截取参考音频失败：");
    }

    CloneReference reference;
    reference.suggested_voice_id = job.suggested_id;
    reference.prompt_text = window.text;
    reference.clipped_audio_path = path_display(prompt_wav);
    reference.clip_start_ms = window.start_ms;
    reference.clip_end_ms = window.end_ms;
    reference.message = fmt::format("已从{}分离/截取前 {}s 识别；参考文本对应 {}–{}ms", job.is_video ? "视频" : "音频", n,
                                    window.start_ms, window.end_ms);
    return reference;
}

}  // namespace

Result<CloneReference> prepare_clone_reference_job(const CloneJob& job, const CloneSeams& seams) {
    auto reference = prepare_reference_steps(job, seams);
    // The page words an unreadable file plainly; the log keeps FFmpeg's own text.
    if (!reference) {
        // Only the file name is logged as the item text; the full error chain goes to the log, and
        // the result is returned unchanged.
        const std::string name = job.source.filename().string();
        log_item_failure({.kind = "准备参考音频", .batch = "复刻", .position = 1, .total = 1, .text = name,
                          .error = reference.error().chain()});
    }
    return reference;
}

Result<CloneJob> check_clone_reference(const AppHandle& app, const PrepareCloneReferenceArgs& args) {
    // The path is trimmed first. A check that was not refused reads as a missing file; a refused
    // one keeps its cause under input_error.
    const fs::path source{std::string(trim(args.audio_path))};
    if (auto fit = check_input_file(source, InputKind::media); !fit) {
        if (!fit.error().refused) return fail("参考音/视频文件不存在");
        return std::unexpected(input_error("无法读取参考音/视频文件", std::move(fit.error())));
    }
    CloneJob job;
    job.source = source;
    job.suggested_id = suggested_voice_id(source);
    job.is_video = is_video_path(source);
    // The job copies what it needs from app, including the closing flag as its abandon signal, so
    // the steps never read app.
    job.endpoint = endpoint_or_default(args.asr_endpoint, app.default_endpoint(service_route::asr));
    job.work_dir = app.state->output_dir / "clone_work";
    job.abandon = app.state->closing;
    return job;
}

Result<CloneReference> prepare_clone_reference(const AppHandle& app, const PrepareCloneReferenceArgs& args,
                                               const CloneSeams& seams) {
    // The check and the steps run on the calling thread. A failed check is returned without
    // logging, since only prepare_clone_reference_job logs.
    auto job = check_clone_reference(app, args);
    if (!job) return std::unexpected(std::move(job.error()));
    return prepare_clone_reference_job(*job, seams);
}

}  // namespace tavro
