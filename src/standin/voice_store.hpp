#pragma once
// The stand-in's voices: a few built-in ones on a fresh data folder, plus the
// voices trained through POST /voices, kept in <data>/voices.json with their
// reference recordings under <data>/voices/.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standin/speech_engine.hpp"

namespace tavro::standin {

struct StoredVoice {
    std::string voice_id;
    std::optional<std::string> name;
    std::optional<std::string> ref_text;
    VoiceTone tone;
    std::string ref_audio;  // file name under <data>/voices/, empty for built-ins
};

class VoiceStore {
public:
    explicit VoiceStore(std::filesystem::path data_dir);

    std::vector<StoredVoice> list() const;
    std::optional<StoredVoice> find(const std::string& voice_id) const;

    enum class AddOutcome { added, exists, failed };
    // Stores a trained voice, the tone it speaks with and its reference
    // audio; `error` gets the reason of a failure.
    AddOutcome add(const std::string& voice_id, std::optional<std::string> ref_text, const std::string& ref_audio,
                   const VoiceTone& tone, std::string& error);
    // False when no such voice exists.
    bool remove(const std::string& voice_id, std::string& error);

private:
    std::string save_locked() const;

    std::filesystem::path data_dir_;
    mutable std::mutex mutex_;
    std::vector<StoredVoice> voices_;
};

// The voices a fresh data folder starts with.
std::vector<StoredVoice> builtin_voices();

// A stable tone for a voice trained from audio that carries no tone of its
// own (anything but a designed sample), derived from its id.
VoiceTone tone_for_trained_voice(const std::string& voice_id);

}  // namespace tavro::standin
