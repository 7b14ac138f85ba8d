/*
 * Trains a voice from a reference clip. check_train_voice_args settles the arguments into a
 * TrainVoiceJob, and train_voice_job uploads that job as a multipart form. The id in the service's
 * answer decides where an optional display name is stored as an alias. The name handed back comes
 * from the alias file, read after that write, then from the display name, then from the built-in
 * name for the id.
 */
#include "voices/voice_training.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/input_file.hpp"
#include "core/service_call.hpp"
#include "core/speech_service.hpp"
#include "core/text.hpp"
#include "voices/voice_list.hpp"
#include "voices/voice_meta.hpp"

namespace tavro {

namespace fs = std::filesystem;

Result<TrainVoiceJob> check_train_voice_args(const AppHandle& app, const TrainVoiceArgs& args) {
    TrainVoiceJob job;
    job.voice_id = std::string(trim(args.voice_id));
    job.prompt_text = std::string(trim(args.prompt_text));
    // A display name that is blank after trimming stays unset, so no alias is written for it.
    if (args.display_name && !trim(*args.display_name).empty()) job.display_name = std::string(trim(*args.display_name));
    if (job.voice_id.empty()) return fail("请填写 voice_id");

    // The path is used as given: a trailing blank names another file.
    std::error_code ec;
    // fs::status follows links, so a dangling link counts as missing, and a status error gives the
    // same missing-file text.
    if (!fs::exists(fs::status(args.audio_path, ec))) return fail("参考音频文件不存在");
    job.audio_path = args.audio_path;

    job.endpoint = endpoint_or_default(args.endpoint, app.default_endpoint(service_route::voices));
    return job;
}

std::string reference_upload_name(std::string_view audio_path) {
    const std::string name = fs::path(audio_path).filename().string();
    // Example: "/clips/take.wav" gives "take.wav"; "/clips/" has an empty file name and gives
    // "ref.wav".
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "ref.wav";
    return name;
}

std::string decided_voice_id(std::string_view answer_body, const std::string& requested_id) {
    // Parsing without exceptions: malformed JSON yields a discarded value instead of throwing.
    const auto answer = nlohmann::json::parse(answer_body, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) return requested_id;
    auto member = answer.find("voice_id");
    // "id" is read only when "voice_id" is absent. {"voice_id": 5, "id": "x"} keeps the requested
    // id, because the member that is present is not a string.
    if (member == answer.end()) member = answer.find("id");
    if (member == answer.end() || !member->is_string()) return requested_id;
    const std::string_view id = trim(member->get_ref<const std::string&>());
    // A value made only of blanks trims to empty and falls back to the requested id.
    return id.empty() ? requested_id : std::string(id);
}

Result<VoiceItem> train_voice_job(const AppHandle& app, const TrainVoiceJob& job, HttpProfile profile) {
    const std::string file_name = reference_upload_name(job.audio_path);
    auto audio = read_input_file(job.audio_path, InputKind::audio);
    // A read failure becomes a message with the reader's own error text appended.
    if (!audio) return fail("读取参考音频失败：" + audio.error().error.message());

    // The service reads the parts by name, but keeps this order; the audio
    // part names its type so libcurl does not guess one from the file name.
    HttpRequest request{HttpMethod::post, job.endpoint, {}};
    request.form.push_back(HttpPart::text("voice_id", job.voice_id));
    request.form.push_back(HttpPart::text("x_vector_only_mode", "false"));
    request.form.push_back(HttpPart::file("ref_audio", file_name, std::move(*audio), "application/octet-stream"));
    if (!job.prompt_text.empty()) request.form.push_back(HttpPart::text("ref_text", job.prompt_text));

    // Without app state there is no closing flag, so the call cannot be abandoned.
    auto response = call_service(profile, request, {.unreachable = "保存音色失败：", .refused = "保存音色失败 "},
                                 app.state ? app.state->closing : nullptr);
    if (!response) return std::unexpected(std::move(response.error()));

    const std::string voice_id = decided_voice_id(response->body, job.voice_id);
    if (job.display_name) {
        // The voice already exists on the service; a failed alias write is
        // still the command's answer.
        auto saved = update_voice_meta(app, [&](VoiceMetaFile& meta) { meta.aliases[voice_id] = *job.display_name; });
        if (!saved) return std::unexpected(std::move(saved.error()));
    }

    // The alias file is read again after any write, so an alias stored earlier for the decided id
    // also wins when no display name was given.
    const VoiceMetaFile meta = load_voice_meta(app);
    if (const auto alias = meta.aliases.find(voice_id); alias != meta.aliases.end()) {
        return VoiceItem{voice_id, alias->second};
    }
    // With no alias found, the display name is used if one was given, else the built-in name for
    // the id.
    return VoiceItem{voice_id, job.display_name ? *job.display_name : builtin_voice_name(voice_id)};
}

Result<VoiceItem> train_voice(const AppHandle& app, const TrainVoiceArgs& args) {
    auto job = check_train_voice_args(app, args);
    if (!job) return std::unexpected(std::move(job.error()));
    return train_voice_job(app, *job);
}

}  // namespace tavro
