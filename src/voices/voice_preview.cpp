/*
 * Turns a voice id and a text into the path of a WAV file in two steps: a check function settles
 * every argument into a VoiceSynthesisJob, and voice_synthesis_job then carries it out. The
 * preview check reads the preview text under the database lock and records whether a cached file
 * already exists. The test check picks a fresh file name and a speed. Each wrapper runs its check
 * and then the job, back to back on the calling thread.
 */
#include "voices/voice_preview.hpp"

#include <cmath>
#include <filesystem>

#include "core/failure_log.hpp"
#include "core/ffmpeg_lookup.hpp"
#include "core/poison_mutex.hpp"
#include "core/random_id.hpp"
#include "core/speech_service.hpp"
#include "core/text.hpp"
#include "voices/preview_cache.hpp"
#include "voices/preview_text.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoVoiceText = "请选择音色";

// Creates the folder and any missing parents. A folder that is already there is not an error, and
// a failure carries the system's text.
Status make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(os_error_text(ec));
    return {};
}

}  // namespace

Result<std::string> voice_synthesis_job(const VoiceSynthesisJob& job) {
    // A cached job answers the existing path without building a client or sending anything.
    if (job.cached) return path_display(job.file);
    // the 1800 s client
    auto client = build_http_client(job.abandon);
    if (!client) return std::unexpected(std::move(client.error()));
    auto written = synthesize_to_file(**client, job.endpoint, job.text, job.voice_id, job.speed, job.file,
                                      find_ffmpeg().value_or(fs::path()));
    // The failure is logged as item 1 of 1, with the text and the voice id, before the same error
    // is returned.
    if (!written) log_item_failure({"试听", "单个试听", 1, 1, job.text, job.voice_id + "：" + written.error().chain()});
    if (!written) return std::unexpected(std::move(written.error()));
    return path_display(job.file);
}

Result<VoiceSynthesisJob> check_preview_voice(const AppHandle& app, PreviewVoiceArgs args) {
    std::string id(trim(args.voice_id));
    if (id.empty()) return fail(kNoVoiceText);
    std::string target = endpoint_or_default(std::move(args.endpoint), app.default_endpoint(service_route::tts));
    std::string text;
    {
        // The braces release the database lock as soon as the text is read, before any filesystem
        // work.
        auto db = app.state->db->lock();
        if (!db) return fail(std::string(kPoisonedLockText));
        text = load_preview_text(**db);
    }
    // The cache path is built from the output folder, the trimmed id and the current preview text.
    auto path = preview_cache_path(app.state->output_dir, id, text);
    if (!path) return std::unexpected(std::move(path.error()));
    if (auto made = make_folder(path->parent_path()); !made) return std::unexpected(std::move(made.error()));

    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present, and a status
    // error counts as absent. Example: forceRefresh true gives cached false even when the file
    // exists.
    const bool cached = !args.force_refresh.value_or(false) && fs::exists(fs::symlink_status(*path, ec));
    return VoiceSynthesisJob{std::move(target), std::move(text), std::move(id), 1.0, std::move(*path), cached,
                             app.state->closing};
}

Result<std::string> preview_voice(const AppHandle& app, const PreviewVoiceArgs& args) {
    auto job = check_preview_voice(app, args);
    if (!job) return std::unexpected(std::move(job.error()));
    return voice_synthesis_job(*job);
}

Result<VoiceSynthesisJob> check_synthesize_test(const AppHandle& app, SynthesizeTestArgs args) {
    std::string id(trim(args.voice_id));
    std::string spoken(trim(args.text));
    if (id.empty()) return fail(kNoVoiceText);
    if (spoken.empty()) return fail("请输入测试文本");
    const double rate = args.speed.value_or(1.0);
    // NaN fails both comparisons, so it is refused too.
    if (!(rate >= 0.7 && rate <= 1.5)) return fail("语速需在 0.7 ~ 1.5 之间");
    std::string target = endpoint_or_default(std::move(args.endpoint), app.default_endpoint(service_route::tts));

    const fs::path folder = app.state->output_dir / "voice_test";
    if (auto made = make_folder(folder); !made) return std::unexpected(std::move(made.error()));
    // Each test gets a new random name, so it writes a new file instead of reusing an earlier one;
    // cached is therefore false.
    fs::path path = folder / ("test_" + uuid_v4_hex() + ".wav");
    return VoiceSynthesisJob{std::move(target), std::move(spoken), std::move(id), rate, std::move(path), false,
                             app.state->closing};
}

Result<std::string> synthesize_test(const AppHandle& app, const SynthesizeTestArgs& args) {
    auto job = check_synthesize_test(app, args);
    if (!job) return std::unexpected(std::move(job.error()));
    return voice_synthesis_job(*job);
}

}  // namespace tavro
