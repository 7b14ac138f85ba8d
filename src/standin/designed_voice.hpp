#pragma once
// Voice design in the stand-in: a description decides how the voice sounds,
// and the designed WAV remembers that sound so a voice trained from it
// (POST /voices with the sample as ref_audio) speaks the same way.

#include <optional>
#include <string>
#include <string_view>

#include "standin/speech_engine.hpp"

namespace tavro::standin {

// The words of the description set the broad tone (tone_from_description);
// the rest of the text shifts pitch and range a little, so two different
// descriptions practically never sound the same and one description always
// sounds the same.
VoiceTone designed_tone(std::string_view instruct);

// The WAV with one more RIFF chunk after its samples, "tvtn", holding the
// tone as "pitch=<n>;range=<n>;variant=<v>". Players and FFmpeg skip
// unknown chunks; the sample data and the 44-byte header stay as they were.
std::string with_tone_chunk(std::string wav, const VoiceTone& tone);

// The tone of a "tvtn" chunk in a RIFF/WAVE file, if it has a valid one.
std::optional<VoiceTone> tone_chunk(std::string_view wav);

}  // namespace tavro::standin
