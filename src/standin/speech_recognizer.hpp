#pragma once
// Speech recognition for the stand-in's POST /asr: PocketSphinx with the
// US-English model Debian ships (pocketsphinx-en-us). It recognises English
// speech only; Mandarin recognition is the real speech service's job.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"

namespace tavro::standin {

// One recognised word with its place in the audio.
struct TimedWord {
    std::string word;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
};

// Mono 16-bit samples at 16 kHz, the rate of the acoustic model.
struct SpeechAudio {
    std::vector<std::int16_t> samples;
    std::int64_t duration_ms() const noexcept { return static_cast<std::int64_t>(samples.size()) / 16; }
};

inline constexpr int kRecognizerRate = 16000;

// Reads a WAV (any rate, any channel count, any PCM/float coding libsndfile
// reads) from memory, mixes it down to mono and resamples it to 16 kHz.
Result<SpeechAudio> decode_speech_audio(std::string_view wav_bytes);

// How the words become the service's answer.
struct AnswerShape {
    bool timestamps = true;            // false: the text only, no segments
    std::size_t max_segment_chars = 0; // 0: no limit
    std::int64_t pause_ms = 300;       // a silence at least this long ends a sentence
};

// Sentences break at pauses and end with "."; each sentence is cut into
// segments of at most `max_segment_chars` characters at word boundaries (a
// longer single word stays whole). `text` is the sentences joined by blanks.
AsrResponse words_to_answer(const std::vector<TimedWord>& words, const AnswerShape& shape);

// One PocketSphinx decoder, loaded on first use and shared by all requests
// (one utterance at a time: the decoder is not reentrant).
class SpeechRecognizer {
public:
    explicit SpeechRecognizer(std::string model_dir);
    ~SpeechRecognizer();
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

    // The words of the audio with their times; safe to call from any thread.
    Result<std::vector<TimedWord>> recognize(const SpeechAudio& audio);

    // The folder of the en-us model as installed by the Debian package.
    static std::string default_model_dir();

private:
    struct Decoder;
    Status load();  // with mutex_ held

    std::string model_dir_;
    std::mutex mutex_;
    std::unique_ptr<Decoder> decoder_;
};

}  // namespace tavro::standin
