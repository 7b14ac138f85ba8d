#pragma once
// The service's voice list, read tolerantly whatever its shape, and the name
// the page shows for each voice.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/records.hpp"

namespace tavro {

// The voices of an answer text: an array, or an object whose "voices" member
// is one; null, "{}", "[]" and empty text give none. Elements that cannot be
// read are dropped, never failing the list. Errors: "解析音色列表失败：…".
Result<std::vector<VoiceEntry>> parse_voice_list(std::string_view text);

// "岚澈远-(男)-推荐" and "萤语汐-(女)-推荐" for the two built-in voices (exact
// byte match); any other id is its own name.
std::string builtin_voice_name(std::string_view voice_id);

// A non-blank alias; else the first present of name, label, title when not
// blank; else the built-in name.
std::string voice_display_name(const VoiceEntry& entry, const std::map<std::string, std::string>& aliases);

// GET the endpoint, read the list, name every voice (service order, no
// de-duplication). `profile` is the 30 s voice-list client unless a test
// passes another.
Result<std::vector<VoiceItem>> load_voices_job(const AppHandle& app, const std::string& endpoint,
                                               HttpProfile profile = http_profiles::voice_list);

struct LoadVoicesArgs {
    std::optional<std::string> endpoint;
};
// load_voices {endpoint?}: a missing or blank endpoint means the default one;
// any other text is used as it is. The dispatcher runs the job on a
// "tavro-blocking" thread.
std::string voice_list_endpoint(const AppHandle& app, LoadVoicesArgs args);
// The job with that endpoint, on the calling thread.
Result<std::vector<VoiceItem>> load_voices(const AppHandle& app, const LoadVoicesArgs& args);

}  // namespace tavro
