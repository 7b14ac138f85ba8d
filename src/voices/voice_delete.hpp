#pragma once
// Deleting a voice on the speech service, then forgetting what the program
// kept about it: its cached previews and its display name.

#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"

namespace tavro {

// The endpoint without any trailing "/", then "/" and the id as one
// percent-encoded path segment.
std::string voice_delete_url(std::string_view endpoint, std::string_view voice_id);

// The command's decoded arguments.
struct DeleteVoiceArgs {
    std::string voice_id;
    std::optional<std::string> endpoint;
};
// What the job deletes: the id trimmed and not empty, the endpoint settled.
struct DeleteVoiceJob {
    std::string endpoint;
    std::string voice_id;
};

// DELETEs the voice (30 s, no proxy) and, only after a 2xx answer, removes its
// previews and its alias (voice_meta.json is rewritten even without one; a
// failed write is ignored).
// Errors: the client's own text when it cannot be built, "删除音色失败：{}"
// when no answer arrives, "删除失败 返回 {status}: {detail}" for a refusal
// (nothing local changes then). A body that breaks off counts as empty.
Status delete_voice_job(const AppHandle& app, const DeleteVoiceJob& job,
                        HttpProfile profile = http_profiles::voice_list);

// delete_voice {voiceId, endpoint?}: "voice_id 不能为空" for a blank id (no
// request); a missing or blank endpoint is the default voices endpoint, any
// other is used as given. The dispatcher runs the job on a "tavro-blocking"
// thread.
Result<DeleteVoiceJob> check_delete_voice(const AppHandle& app, DeleteVoiceArgs args);
// The check, then the job, on the calling thread.
Status delete_voice(const AppHandle& app, const DeleteVoiceArgs& args);

}  // namespace tavro
