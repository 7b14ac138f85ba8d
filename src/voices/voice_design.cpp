/*
 * Validates a design-voice request into a job, then posts the text and the voice description as a
 * form to the design endpoint. The returned audio is written to a freshly named file. design_voice
 * chains the check and the job. The job carries everything it needs, including the program's
 * closing flag, so the request can be given up while it runs.
 */
#include "voices/voice_design.hpp"

#include "core/audio_answer.hpp"
#include "core/ffmpeg_lookup.hpp"
#include "core/random_id.hpp"
#include "core/speech_service.hpp"
#include "core/text.hpp"

namespace tavro {

namespace fs = std::filesystem;

Result<DesignVoiceJob> check_design_voice_args(const AppHandle& app, const DesignVoiceArgs& args) {
    DesignVoiceJob job;
    job.text = std::string(trim(args.text));
    job.instruct = std::string(trim(args.instruct));
    if (job.instruct.empty()) return fail("请填写音色描述");
    if (job.text.empty()) return fail("请填写台词");
    // A missing speed is 1.0, and an out-of-range value such as 1.6 is refused rather than
    // clamped.
    job.speed = args.speed.value_or(1.0);
    // Written so that NaN fails too.
    if (!(job.speed >= 0.7 && job.speed <= 1.5)) return fail("语速需在 0.7 ~ 1.5 之间");
    job.endpoint = endpoint_or_default(args.endpoint, app.default_endpoint(service_route::design));

    const fs::path folder = app.state->output_dir / "voice_design";
    std::error_code ec;
    // The folder is created at check time, so it exists even when the request later fails.
    fs::create_directories(folder, ec);
    if (ec) return fail(os_error_text(ec));
    // A new random name is picked on each call, so each design is written to its own file.
    job.file = folder / ("design_" + uuid_v4_hex() + ".wav");
    job.abandon = app.state->closing;
    return job;
}

Result<std::string> design_voice_job(const DesignVoiceJob& job, HttpProfile profile) {
    HttpRequest request{HttpMethod::post, job.endpoint, {}};
    request.form = {HttpPart::text("text", job.text), HttpPart::text("instruct", job.instruct),
                    HttpPart::text("language", "Chinese"), HttpPart::text("speed", speed_text(job.speed))};

    auto client = make_http_client(profile, job.abandon);
    // A failure to build the client carries the client's own error as its cause.
    if (!client) return fail("创建 HTTP 客户端失败", to_error(client.error()));
    // Replaced only once complete and checked, so neither a half-written
    // file nor one that is no audio ever sits under a name the page may play
    // or stage.
    auto written = receive_audio_answer(**client, std::move(request), job.file, find_ffmpeg().value_or(fs::path()),
                                        {.unreachable = "无法连接设计音色接口：",
                                         .unreadable = {},
                                         .refused = "设计音色失败 ",
                                         .too_short = "设计音色返回的音频过短，可能不是有效 WAV",
                                         .invalid = "设计音色返回的音频无效",
                                         .quote_client_text = true});
    if (!written) return std::unexpected(std::move(written.error()));
    return job.file.string();
}

Result<std::string> design_voice(const AppHandle& app, const DesignVoiceArgs& args) {
    auto job = check_design_voice_args(app, args);
    if (!job) return std::unexpected(std::move(job.error()));
    return design_voice_job(*job);
}

}  // namespace tavro
