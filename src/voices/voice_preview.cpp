#include "voices/voice_preview.hpp"

#include <cmath>
#include <filesystem>

#include "core/failure_log.hpp"
#include "core/job_runner.hpp"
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

// Builds the 1800 s client and synthesises into `path`; answers the path.
std::expected<std::string, std::string> synthesize_job(const std::string& endpoint, const std::string& text,
                                                       const std::string& voice_id, double speed,
                                                       const fs::path& path) {
    auto client = build_http_client();
    if (!client) return std::unexpected(client.error().message());
    auto written = synthesize_to_file(**client, endpoint, text, voice_id, speed, path);
    if (!written) log_item_failure({"试听", "单个试听", 1, 1, text, voice_id + "：" + written.error().chain()});
    if (!written) return std::unexpected(written.error().message());
    return path_display(path);
}

}  // namespace

std::expected<std::string, std::string> preview_voice(const AppHandle& app, std::string voice_id,
                                                      std::optional<std::string> endpoint,
                                                      std::optional<bool> force_refresh) {
    std::string id(trim(voice_id));
    if (id.empty()) return std::unexpected(std::string(kNoVoiceText));
    std::string target = endpoint_or_default(std::move(endpoint), app.default_endpoint(service_route::tts));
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
    if (!force_refresh.value_or(false) && fs::exists(fs::symlink_status(*path, ec))) return path_display(*path);

    return run_on_blocking_thread([target = std::move(target), text = std::move(text), id = std::move(id),
                                   path = std::move(*path)]() { return synthesize_job(target, text, id, 1.0, path); });
}

std::expected<std::string, std::string> synthesize_test(const AppHandle& app, std::string voice_id,
                                                        std::string text, std::optional<double> speed,
                                                        std::optional<std::string> endpoint) {
    std::string id(trim(voice_id));
    std::string spoken(trim(text));
    if (id.empty()) return std::unexpected(std::string(kNoVoiceText));
    if (spoken.empty()) return std::unexpected(std::string("请输入测试文本"));
    const double rate = speed.value_or(1.0);
    // NaN fails both comparisons, so it is refused too.
    if (!(rate >= 0.7 && rate <= 1.5)) return std::unexpected(std::string("语速需在 0.7 ~ 1.5 之间"));
    std::string target = endpoint_or_default(std::move(endpoint), app.default_endpoint(service_route::tts));

    const fs::path folder = app.state->output_dir / "voice_test";
    if (auto made = make_folder(folder); !made) return std::unexpected(made.error());
    fs::path path = folder / ("test_" + uuid_v4_hex() + ".wav");

    return run_on_blocking_thread(
        [target = std::move(target), spoken = std::move(spoken), id = std::move(id), rate, path = std::move(path)]() {
            return synthesize_job(target, spoken, id, rate, path);
        });
}

}  // namespace tavro

