#pragma once
// Training a voice on the speech service: a reference clip, its exact text
// and the id the new voice shall have are uploaded to the voice endpoint.
// Used by the cloning tab and by the design tab's drafts.

#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/records.hpp"

namespace tavro {

// The command's decoded arguments.
struct TrainVoiceArgs {
    std::string voice_id;
    std::string prompt_text;
    std::string audio_path;
    std::optional<std::string> endpoint;
    std::optional<std::string> display_name;
};

// What the job uploads: everything already checked and settled.
struct TrainVoiceJob {
    std::string audio_path;                   // as given, untrimmed
    std::string voice_id;                     // trimmed, not empty
    std::string prompt_text;                  // trimmed, may be empty
    std::string endpoint;                     // used exactly as given
    std::optional<std::string> display_name;  // trimmed, not blank
};

// The handler's checks, in order: "请填写 voice_id" (blank id), then
// "参考音频文件不存在" (nothing at the untrimmed path). A missing or blank
// endpoint becomes the default voice endpoint.
Result<TrainVoiceJob> check_train_voice_args(const AppHandle& app, const TrainVoiceArgs& args);

// The file name the reference audio is uploaded under: the path's last
// component, or "ref.wav" when it has none or it is not valid UTF-8.
std::string reference_upload_name(std::string_view audio_path);

// The voice id the service decided: the answer object's "voice_id" when that
// member is present, else its "id"; used only when it is a string that is
// not blank (trimmed). Any other answer keeps the requested id.
std::string decided_voice_id(std::string_view answer_body, const std::string& requested_id);

// The upload and its answer (runs on a "tavro-blocking" thread). Parts, in
// order: voice_id, x_vector_only_mode = "false", ref_audio (the file,
// application/octet-stream), ref_text (left out when empty). With a display
// name the alias is stored under the decided id. `profile` is the 600 s
// training client unless a test passes another.
Result<VoiceItem> train_voice_job(const AppHandle& app, const TrainVoiceJob& job,
                                  HttpProfile profile = http_profiles::voice_training);

// The checks, then the job, on the calling thread (the dispatcher runs the
// job on a "tavro-blocking" thread of its own).
Result<VoiceItem> train_voice(const AppHandle& app, const TrainVoiceArgs& args);

}  // namespace tavro
