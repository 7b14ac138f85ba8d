/*
 * Turns text into WAV bytes through espeak-ng. has_cjk picks a Mandarin or English voice, the
 * VoiceTone gives variant, pitch and range, and espeak_rate maps the service speed.
 * SpeechEngine::synthesize runs under one process-wide mutex and initialises espeak-ng once. It
 * collects samples through on_samples into a vector passed as user data, and encode_wav wraps
 * them. Because espeak-ng settings are global, each call sets voice, rate, pitch and range afresh
 * before synthesising.
 */
#include "standin/speech_engine.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <espeak-ng/speak_lib.h>

#include "core/text.hpp"

namespace tavro::standin {

// Writes a little-endian RIFF header, then the samples. For 100 samples the data chunk is 200
// bytes, the RIFF size field is 236 and the whole string is 244 bytes.
std::string encode_wav(const std::vector<std::int16_t>& samples, int sample_rate) {
    std::string out;
    out.reserve(44 + samples.size() * 2);
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    };
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out += "RIFF";
    u32(36 + data_bytes);
    out += "WAVEfmt ";
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(static_cast<std::uint32_t>(sample_rate));
    // The byte rate and the block align below follow from one channel of two-byte samples.
    u32(static_cast<std::uint32_t>(sample_rate) * 2);
    u16(2);
    u16(16);
    out += "data";
    u32(data_bytes);
    for (std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
    return out;
}

bool has_cjk(std::string_view text) {
    if (!is_valid_utf8(text)) return false;
    for (char32_t c : utf8_to_u32(text)) {
        // Invalid UTF-8 never counts as Chinese, so such text gets the English voice.
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF)) return true;
    }
    return false;
}

int espeak_rate(double speed) {
    // NaN, infinities, zero and negative speeds fall back to the normal rate. Speed 2.0 asks for
    // twice the normal rate, clamped to espeak-ng's maximum.
    if (!std::isfinite(speed) || speed <= 0) speed = 1.0;
    const double rate = espeakRATE_NORMAL * speed;
    return static_cast<int>(std::clamp(rate, double(espeakRATE_MINIMUM), double(espeakRATE_MAXIMUM)));
}

VoiceTone tone_from_description(std::string_view instruct) {
    VoiceTone tone;
    const auto has = [&](std::string_view word) { return instruct.find(word) != std::string_view::npos; };
    if (has("女") || has("少女") || has("female")) {
        tone.variant = "f2";
        tone.pitch = 65;
    }
    // This runs after the female check, so a description with words of both kinds ends as m3 at
    // pitch 40.
    if (has("男") || (has("male") && !has("female"))) {
        tone.variant = "m3";
        tone.pitch = 40;
    }
    if (has("低沉") || has("浑厚") || has("沙哑") || has("老")) tone.pitch -= 15;
    if (has("清亮") || has("甜") || has("明亮") || has("活泼")) tone.pitch += 15;
    if (has("童") || has("孩")) tone.pitch += 25;
    if (has("平静") || has("平稳") || has("冷静")) tone.range = 25;
    if (has("激动") || has("热情") || has("兴奋")) tone.range = 80;
    // The adjustments add up before the clamp: 女 with 低沉 gives 65 - 15 = 50.
    tone.pitch = std::clamp(tone.pitch, 0, 100);
    return tone;
}

SpeechEngine& SpeechEngine::instance() {
    static SpeechEngine engine;
    return engine;
}

namespace {

std::mutex& engine_mutex() {
    static std::mutex mutex;
    return mutex;
}

int on_samples(short* wav, int count, espeak_EVENT* events) {
    // Samples are appended only when user_data carries the vector that synthesize passed.
    // Returning 0 lets synthesis go on.
    if (wav != nullptr && count > 0 && events != nullptr && events->user_data != nullptr) {
        auto* out = static_cast<std::vector<std::int16_t>*>(events->user_data);
        out->insert(out->end(), wav, wav + count);
    }
    return 0;
}

}  // namespace

bool SpeechEngine::synthesize(std::string_view text, const VoiceTone& tone, double speed, std::string& wav_out,
                              std::string& error_out) {
    // The lock also covers the one-time initialiser below, so all global espeak-ng state is
    // touched by one thread at a time.
    std::lock_guard lock(engine_mutex());
    // espeak-ng loads its data on first use; later calls reuse it.
    static const int sample_rate = [] {
        const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (rate > 0) espeak_SetSynthCallback(&on_samples);
        return rate;
    }();
    // A failed initialisation stays in the static, so every later call fails here without
    // retrying.
    if (sample_rate <= 0) {
        error_out = "espeak-ng 初始化失败";
        return false;
    }

    // For example, Chinese text with the f2 variant asks for "cmn+f2".
    const std::string voice = std::string(has_cjk(text) ? "cmn" : "en") + "+" + tone.variant;
    if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) {
        error_out = "espeak-ng 没有语音 " + voice;
        return false;
    }
    espeak_SetParameter(espeakRATE, espeak_rate(speed), 0);
    espeak_SetParameter(espeakPITCH, tone.pitch, 0);
    espeak_SetParameter(espeakRANGE, tone.range, 0);

    std::vector<std::int16_t> samples;
    const std::string input(text);
    // The length includes the copy's terminating NUL.
    const espeak_ERROR rc = espeak_Synth(input.c_str(), input.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                                         nullptr, &samples);
    if (rc != EE_OK) {
        error_out = "espeak-ng 合成失败";
        return false;
    }
    espeak_Synchronize();
    // A short pause at the end, so that even punctuation-only text gives audio.
    samples.insert(samples.end(), static_cast<std::size_t>(sample_rate / 10), 0);
    // The pause added above is a tenth of a second, which is 2205 zero samples at 22050 Hz.
    wav_out = encode_wav(samples, sample_rate);
    return true;
}

}  // namespace tavro::standin
