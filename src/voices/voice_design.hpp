#pragma once
// design_voice: the speech service speaks a line in a voice described in
// words; the answer is kept as output_dir/voice_design/design_{uuid}.wav.

#include <filesystem>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"

namespace tavro {

// The command's decoded arguments.
struct DesignVoiceArgs {
    std::string text;
    std::string instruct;
    std::optional<double> speed;
    std::optional<std::string> endpoint;
};

// What the job sends and where it writes: everything already checked.
struct DesignVoiceJob {
    std::string text;      // trimmed, not empty
    std::string instruct;  // trimmed, not empty
    double speed = 1.0;
    std::string endpoint;  // used exactly as given
    std::filesystem::path file;
    AbandonFlag abandon;  // the program closing: the request is given up
};

// The handler's part, in order: "请填写音色描述" (checked first), "请填写台词",
// "语速需在 0.7 ~ 1.5 之间"; a missing or blank endpoint becomes the default;
// creates output_dir/voice_design (the system's text alone on failure) and
// picks a new file name in it.
Result<DesignVoiceJob> check_design_voice_args(const AppHandle& app, const DesignVoiceArgs& args);

// The request and the write (runs on a "tavro-blocking" thread): four plain
// parts text, instruct, language = "Chinese", speed; a 2xx answer of at
// least 44 bytes is written whole and its path answered. `profile` is the
// 1800 s synthesis client unless a test passes another.
Result<std::string> design_voice_job(const DesignVoiceJob& job, HttpProfile profile = http_profiles::synthesis);

// The checks, then the job, on the calling thread (the dispatcher runs the
// job on a "tavro-blocking" thread of its own).
Result<std::string> design_voice(const AppHandle& app, const DesignVoiceArgs& args);

}  // namespace tavro
