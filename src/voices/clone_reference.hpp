#pragma once
// prepare_clone_reference: the first 30 s of an audio or video file are cut
// with FFmpeg, a 16 kHz mono copy is recognized by the speech service, the
// best window of whole sentences is chosen and cut out as the reference clip.
// Every file of a run stays in output_dir/clone_work.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/records.hpp"

namespace tavro {

inline constexpr int kCloneExcerptSeconds = 30;
inline constexpr std::int64_t kCloneWindowLimitMs = 15000;

// The file stem, trimmed; "clone-voice" when there is none, it is not UTF-8
// or it is blank. ".wav" keeps ".wav"; no other cleaning.
std::string suggested_voice_id(const std::filesystem::path& source);

// Seconds with exactly three decimals and a "." whatever the locale
// (the window sets LC_ALL from the environment): 30 -> "30.000".
std::string seconds_text(double seconds);

// The first `seconds` of the input's sound as 44.1 kHz mono 16-bit WAV (the
// seek stands before -i: only that much is decoded; video loses its picture).
Status ffmpeg_extract_source_audio(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                                   const std::filesystem::path& output, double seconds);

// `duration` seconds from `start` (a decoded, sample-exact seek after -i) as
// 16-bit WAV, resampled to 16 kHz mono when `resample` is set.
Status ffmpeg_cut_range(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                        const std::filesystem::path& output, double start, double duration, bool resample);

// POSTs the WAV to the recognition endpoint (trailing "/" removed) with
// language "Chinese", timestamps "true" and max_segment_chars "30", and reads
// the timed answer strictly.
// With `abandon`, the upload in flight is given up once it is set.
Result<AsrResponse> recognize_reference_audio(std::string_view endpoint, const std::filesystem::path& audio,
                                              HttpProfile profile = http_profiles::clone_asr,
                                              AbandonFlag abandon = nullptr);

struct CloneJob {
    std::filesystem::path source;  // trimmed, known to exist
    std::string endpoint;          // as the handler settled it (shown in messages)
    std::filesystem::path work_dir;
    std::string suggested_id;
    bool is_video = false;
    AbandonFlag abandon;  // the program closing: the recognition request is given up
};

// What tests replace: the FFmpeg lookup, the clock, the recognition client.
struct CloneSeams {
    std::function<std::optional<std::filesystem::path>()> find_ffmpeg;  // find_ffmpeg() when empty
    std::function<std::int64_t()> now_ms;                                // Unix milliseconds when empty
    HttpProfile asr_profile = http_profiles::clone_asr;
};

Result<CloneReference> prepare_clone_reference_job(const CloneJob& job, const CloneSeams& seams = {});

struct PrepareCloneReferenceArgs {
    std::string audio_path;
    std::optional<std::string> asr_endpoint;
};
// Command prepare_clone_reference {audioPath, asrEndpoint?}: the checks; the
// dispatcher runs the job on a "tavro-blocking" thread.
Result<CloneJob> check_clone_reference(const AppHandle& app, const PrepareCloneReferenceArgs& args);
// The checks, then the job, on the calling thread.
Result<CloneReference> prepare_clone_reference(const AppHandle& app, const PrepareCloneReferenceArgs& args,
                                               const CloneSeams& seams = {});

}  // namespace tavro
