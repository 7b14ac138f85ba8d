#include "voices/voice_preview.hpp"

#include <cmath>
#include <filesystem>

#include "core/failure_log.hpp"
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

std::expected<void, std::string> make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    return {};
}

}  // namespace

std::expected<std::string, std::string> voice_synthesis_job(const VoiceSynthesisJob& job) {
    if (job.cached) return path_display(job.file);
    // the 1800 s client
    auto client = build_http_client();
    if (!client) return std::unexpected(client.error().message());
    auto written = synthesize_to_file(**client, job.endpoint, job.text, job.voice_id, job.speed, job.file);
    if (!written) log_item_failure({"试听", "单个试听", 1, 1, job.text, job.voice_id + "：" + written.error().chain()});
    if (!written) return std::unexpected(written.error().message());
    return path_display(job.file);
}

std::expected<VoiceSynthesisJob, std::string> check_preview_voice(const AppHandle& app, PreviewVoiceArgs args) {
    std::string id(trim(args.voice_id));
    if (id.empty()) return std::unexpected(std::string(kNoVoiceText));
    std::string target = endpoint_or_default(std::move(args.endpoint), app.default_endpoint(service_route::tts));
    std::string text;
    {
        auto db = app.state->db->lock();
        if (!db) return std::unexpected(std::string(kPoisonedLockText));
        text = load_preview_text(**db);
    }
    auto path = preview_cache_path(app.state->output_dir, id, text);
    if (!path) return std::unexpected(path.error().message());
    if (auto made = make_folder(path->parent_path()); !made) return std::unexpected(made.error());

    std::error_code ec;
    const bool cached = !args.force_refresh.value_or(false) && fs::exists(fs::symlink_status(*path, ec));
    return VoiceSynthesisJob{std::move(target), std::move(text), std::move(id), 1.0, std::move(*path), cached};
}

std::expected<std::string, std::string> preview_voice(const AppHandle& app, std::string voice_id,
                                                      std::optional<std::string> endpoint,
                                                      std::optional<bool> force_refresh) {
    auto job = check_preview_voice(app, PreviewVoiceArgs{std::move(voice_id), std::move(endpoint), force_refresh});
    if (!job) return std::unexpected(std::move(job.error()));
    return voice_synthesis_job(*job);
}

std::expected<VoiceSynthesisJob, std::string> check_synthesize_test(const AppHandle& app, SynthesizeTestArgs args) {
    std::string id(trim(args.voice_id));
    std::string spoken(trim(args.text));
    if (id.empty()) return std::unexpected(std::string(kNoVoiceText));
    if (spoken.empty()) return std::unexpected(std::string("请输入测试文本"));
    const double rate = args.speed.value_or(1.0);
    // NaN fails both comparisons, so it is refused too.
    if (!(rate >= 0.7 && rate <= 1.5)) return std::unexpected(std::string("语速需在 0.7 ~ 1.5 之间"));
    std::string target = endpoint_or_default(std::move(args.endpoint), app.default_endpoint(service_route::tts));

    const fs::path folder = app.state->output_dir / "voice_test";
    if (auto made = make_folder(folder); !made) return std::unexpected(made.error());
    fs::path path = folder / ("test_" + uuid_v4_hex() + ".wav");
    return VoiceSynthesisJob{std::move(target), std::move(spoken), std::move(id), rate, std::move(path), false};
}

std::expected<std::string, std::string> synthesize_test(const AppHandle& app, std::string voice_id,
                                                        std::string text, std::optional<double> speed,
                                                        std::optional<std::string> endpoint) {
    auto job = check_synthesize_test(app, SynthesizeTestArgs{std::move(voice_id), std::move(text), speed, std::move(endpoint)});
    if (!job) return std::unexpected(std::move(job.error()));
    return voice_synthesis_job(*job);
}

}  // namespace tavro
