/*
 * Keeps the voice list in memory under a mutex and mirrors it to voices.json in the data folder.
 * Each added voice's reference audio is stored under voices/ with a random file name. The
 * constructor loads the list or, when the file cannot be read, seeds and saves the built-in
 * voices. add and remove change the list, then rewrite the whole file through save_locked, which
 * expects the mutex held.
 */
#include "standin/voice_store.hpp"

#include <functional>

#include <nlohmann/json.hpp>

#include "standin/files.hpp"

namespace tavro::standin {

std::vector<StoredVoice> builtin_voices() {
    return {
        {"lumo-kelvanore", std::nullopt, std::nullopt, VoiceTone{38, 50, "m3"}, ""},
        {"lumo-miravelstone", std::nullopt, std::nullopt, VoiceTone{66, 55, "f2"}, ""},
        {"standin-plain", "标准合成音", std::nullopt, VoiceTone{50, 40, "m1"}, ""},
    };
}

// The hash picks a pitch of 30 to 70 and one of six variants. A hash of 100 gives pitch 30 + 18 =
// 48 and variant index 100 / 41 % 6 = 2, "m5". std::hash may differ between standard libraries.
VoiceTone tone_for_trained_voice(const std::string& voice_id) {
    static constexpr const char* variants[] = {"m1", "m3", "m5", "f1", "f2", "f4"};
    const std::size_t h = std::hash<std::string>{}(voice_id);
    return VoiceTone{30 + static_cast<int>(h % 41), 50, variants[(h / 41) % 6]};
}

namespace {

nlohmann::json to_json(const StoredVoice& v) {
    nlohmann::json j = {{"voice_id", v.voice_id},
                        {"pitch", v.tone.pitch},
                        {"range", v.tone.range},
                        {"variant", v.tone.variant},
                        {"ref_audio", v.ref_audio}};
    // name and ref_text are written only when present, so absent ones load back as empty.
    if (v.name) j["name"] = *v.name;
    if (v.ref_text) j["ref_text"] = *v.ref_text;
    return j;
}

std::optional<StoredVoice> from_json(const nlohmann::json& j) {
    // voice_id is the only required member. A name or ref_text of another type is dropped.
    if (!j.is_object() || !j.contains("voice_id") || !j["voice_id"].is_string()) return std::nullopt;
    StoredVoice v;
    v.voice_id = j["voice_id"].get<std::string>();
    if (j.contains("name") && j["name"].is_string()) v.name = j["name"].get<std::string>();
    if (j.contains("ref_text") && j["ref_text"].is_string()) v.ref_text = j["ref_text"].get<std::string>();
    try {
        // value() throws when a member has another type (a hand-edited file).
        v.tone.pitch = j.value("pitch", 50);
        v.tone.range = j.value("range", 50);
        v.tone.variant = j.value("variant", std::string("m3"));
        v.ref_audio = j.value("ref_audio", std::string());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    // Only a plain file name inside <data>/voices/ is ever removed later.
    if (v.ref_audio.find('/') != std::string::npos || v.ref_audio.starts_with('.')) v.ref_audio.clear();
    return v;
}

}  // namespace

VoiceStore::VoiceStore(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {
    const auto text = read_whole_file(data_dir_ / "voices.json");
    if (!text) {
        // The error text of this save is ignored.
        voices_ = builtin_voices();
        save_locked();
        return;
    }
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    // A file that parses but has no voices array gives an empty list, not the built-ins. Bad
    // entries are skipped.
    if (doc.is_object() && doc.contains("voices") && doc["voices"].is_array()) {
        for (const auto& item : doc["voices"])
            if (auto v = from_json(item)) voices_.push_back(std::move(*v));
    }
}

std::vector<StoredVoice> VoiceStore::list() const {
    std::lock_guard lock(mutex_);
    return voices_;
}

std::optional<StoredVoice> VoiceStore::find(const std::string& voice_id) const {
    std::lock_guard lock(mutex_);
    for (const auto& v : voices_)
        if (v.voice_id == voice_id) return v;
    return std::nullopt;
}

// Callers must hold mutex_. It rewrites the whole list and returns the write's error text, empty
// on success.
std::string VoiceStore::save_locked() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& v : voices_) list.push_back(to_json(v));
    const nlohmann::json doc = {{"voices", list}};
    return write_file_atomically(data_dir_ / "voices.json",
                                 doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

VoiceStore::AddOutcome VoiceStore::add(const std::string& voice_id, std::optional<std::string> ref_text,
                                       const std::string& ref_audio, const VoiceTone& tone, std::string& error) {
    std::lock_guard lock(mutex_);
    for (const auto& v : voices_)
        if (v.voice_id == voice_id) return AddOutcome::exists;
    // Voice ids are arbitrary text; the reference file gets a name of our own.
    const std::string file = random_hex_id() + ".wav";
    std::error_code ec;
    std::filesystem::create_directories(data_dir_ / "voices", ec);
    error = write_file_atomically(data_dir_ / "voices" / file, ref_audio);
    // The audio is written before the list, so a failure here leaves the list unchanged.
    if (!error.empty()) return AddOutcome::failed;
    voices_.push_back({voice_id, std::nullopt, std::move(ref_text), tone, file});
    error = save_locked();
    if (!error.empty()) {
        // Undoes both steps when saving the list fails, so memory and disk keep matching.
        voices_.pop_back();
        std::filesystem::remove(data_dir_ / "voices" / file, ec);
        return AddOutcome::failed;
    }
    return AddOutcome::added;
}

bool VoiceStore::remove(const std::string& voice_id, std::string& error) {
    std::lock_guard lock(mutex_);
    for (auto it = voices_.begin(); it != voices_.end(); ++it) {
        if (it->voice_id != voice_id) continue;
        const StoredVoice removed = *it;
        voices_.erase(it);
        // Returns true once the voice is found, even if the save fails; that failure shows only in
        // error. The reference file is removed either way.
        error = save_locked();
        if (!removed.ref_audio.empty()) {
            std::error_code ec;
            std::filesystem::remove(data_dir_ / "voices" / removed.ref_audio, ec);
        }
        return true;
    }
    // An unknown id leaves error untouched.
    return false;
}

}  // namespace tavro::standin
