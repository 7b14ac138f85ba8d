/*
 * Deletes a voice on the service with a DELETE to endpoint/id, and after success clears its cached
 * previews and its alias. check_delete_voice settles the arguments into a job, which delete_voice
 * then runs on the calling thread.
 */
#include "voices/voice_delete.hpp"

#include "core/service_call.hpp"
#include "core/speech_service.hpp"
#include "core/text.hpp"
#include "voices/preview_cache.hpp"
#include "voices/voice_list.hpp"
#include "voices/voice_meta.hpp"

namespace tavro {

std::string voice_delete_url(std::string_view endpoint, std::string_view voice_id) {
    while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
    return std::string(endpoint) + "/" + encode_path_segment(voice_id);
}

Status delete_voice_job(const AppHandle& app, const DeleteVoiceJob& job, HttpProfile profile) {
    // A 2xx status is the outcome, whatever body follows it.
    HttpRequest request{HttpMethod::del, voice_delete_url(job.endpoint, job.voice_id), {}};
    request.read_success_body = false;
    auto response = call_service(profile, request, {.unreachable = "删除音色失败：", .refused = "删除失败 "},
                                 app.state ? app.state->closing : nullptr);
    // A refusal or a lost call returns here, before any preview or alias is touched.
    if (!response) return std::unexpected(std::move(response.error()));

    remove_voice_previews(app.state->output_dir, job.voice_id);
    // Rewritten even when the id had no alias; a failed write is not the
    // deletion's failure.
    (void)update_voice_meta(app, [&](VoiceMetaFile& meta) { meta.aliases.erase(job.voice_id); });
    return {};
}

Result<DeleteVoiceJob> check_delete_voice(const AppHandle& app, DeleteVoiceArgs args) {
    std::string id(trim(args.voice_id));
    // The id is kept trimmed, so the request and the alias removal use the same text.
    if (id.empty()) return fail("voice_id 不能为空");
    return DeleteVoiceJob{endpoint_or_default(std::move(args.endpoint), app.default_endpoint(service_route::voices)),
                          std::move(id)};
}

Status delete_voice(const AppHandle& app, const DeleteVoiceArgs& args) {
    auto job = check_delete_voice(app, args);
    if (!job) return std::unexpected(std::move(job.error()));
    // The job runs with its default voice-list profile.
    return delete_voice_job(app, *job);
}

}  // namespace tavro
