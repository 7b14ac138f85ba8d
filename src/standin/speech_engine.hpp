#pragma once
// Speech for the stand-in service: espeak-ng renders text into 16-bit mono
// PCM, wrapped in a canonical WAV file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::standin {

// How a voice sounds. The variant is an espeak-ng voice variant ("m3", "f2").
struct VoiceTone {
    int pitch = 50;  // 0..100
    int range = 50;  // 0..100
    std::string variant = "m3";
};

// A canonical 44-byte-header WAV of 16-bit mono samples.
std::string encode_wav(const std::vector<std::int16_t>& samples, int sample_rate);

// Whether the text holds Chinese characters (then Mandarin is spoken).
bool has_cjk(std::string_view text);

// The espeak-ng speaking rate for a service speed (1.0 is the normal rate).
int espeak_rate(double speed);

// The tone a voice description asks for: 男/低沉 lower, 女/清亮 higher, …
VoiceTone tone_from_description(std::string_view instruct);

class SpeechEngine {
public:
    // espeak-ng keeps global state: one engine per process, every call
    // serialised inside.
    static SpeechEngine& instance();

    // The WAV of the text, or an error text.
    bool synthesize(std::string_view text, const VoiceTone& tone, double speed, std::string& wav_out,
                    std::string& error_out);

private:
    SpeechEngine() = default;
};

}  // namespace tavro::standin
