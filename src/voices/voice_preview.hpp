#pragma once
// One voice speaking one text into a WAV file the page plays: the cached
// preview of a voice, and a test of any text at any speed.

#include <filesystem>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"

namespace tavro {

struct PreviewVoiceArgs {
    std::string voice_id;
    std::optional<std::string> endpoint;
    std::optional<bool> force_refresh;
};
struct SynthesizeTestArgs {
    std::string voice_id;
    std::string text;
    std::optional<double> speed;
    std::optional<std::string> endpoint;
};
// One synthesis into one file, everything already checked and settled.
struct VoiceSynthesisJob {
    std::string endpoint;
    std::string text;
    std::string voice_id;  // trimmed, not empty
    double speed = 1.0;
    std::filesystem::path file;
    bool cached = false;  // the file is there and is answered as it is, without a request
    AbandonFlag abandon;  // the program closing: the request is given up
};
// Makes the file (replaced only once a complete answer is on disk) and
// answers its path; runs on a "tavro-blocking" thread.
Result<std::string> voice_synthesis_job(const VoiceSynthesisJob& job);

// preview_voice {voiceId, endpoint?, forceRefresh?}: the path of the voice's
// preview file for the current preview text. A file already there (whatever
// its size) is answered at once, without a request, unless forceRefresh. The
// synthesis runs on a "tavro-blocking" thread and replaces the file only once
// a complete answer is on disk, so a failed refresh keeps the old preview.
// Errors: "请选择音色", the poisoned-lock text, the system's text when the
// folder cannot be made, and those of synthesize_to_file.
Result<VoiceSynthesisJob> check_preview_voice(const AppHandle& app, PreviewVoiceArgs args);
// The check, then the job, on the calling thread.
Result<std::string> preview_voice(const AppHandle& app, const PreviewVoiceArgs& args);

// synthesize_test {voiceId, text, speed?, endpoint?}: a new file
// voice_test/test_<32 hex>.wav with the trimmed text at the speed (1.0 when
// missing). Errors, checked in this order: "请选择音色", "请输入测试文本",
// "语速需在 0.7 ~ 1.5 之间", the system's text for the folder, then those of
// synthesize_to_file.
Result<VoiceSynthesisJob> check_synthesize_test(const AppHandle& app, SynthesizeTestArgs args);
// The check, then the job, on the calling thread.
Result<std::string> synthesize_test(const AppHandle& app, const SynthesizeTestArgs& args);

}  // namespace tavro
