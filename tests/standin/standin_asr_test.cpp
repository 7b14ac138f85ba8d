// The stand-in's speech recognition: how recognised words become the answer,
// the audio it accepts, and English speech recognised over real HTTP.

#include <gtest/gtest.h>

#include <cmath>

#include "core/http_client.hpp"
#include "core/record_readers.hpp"
#include "core/speech_service.hpp"
#include "core/text.hpp"
#include "standin/speech_recognizer.hpp"
#include "support/fake_service.hpp"
#include "support/standin_process.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using standin::AnswerShape;
using standin::TimedWord;

// A flattened segment for comparison, with -1 standing for a missing start or end time.
struct Seg {
    std::string text;
    std::int64_t start;
    std::int64_t end;
    bool operator==(const Seg&) const = default;
};

// Copies each segment's text and times in order, turning an absent time into -1.
std::vector<Seg> segs(const AsrResponse& a) {
    std::vector<Seg> out;
    for (const auto& s : a.segments) out.push_back({s.text, s.start_ms.value_or(-1), s.end_ms.value_or(-1)});
    return out;
}

TEST(StandinAnswer, SentencesBreakAtPausesAndSegmentsKeepTheLimit) {
    // Times are milliseconds; the gap between "world" (ends 900) and "this" (starts 1500) is 600
    // ms, while every other gap is at most 50 ms.
    const std::vector<TimedWord> words = {
        {"hello", 0, 400}, {"world", 450, 900},                        // 50 ms gap: same sentence
        {"this", 1500, 1700}, {"is", 1720, 1800}, {"a", 1810, 1850}, {"test", 1900, 2300},  // 600 ms pause before
    };
    struct Case {
        const char* name;
        AnswerShape shape;
        std::vector<Seg> expected;
    };
    // By these cases, AnswerShape holds whether segments come back, a character limit per segment
    // (0 for none) and a pause length in ms that ends a sentence; with 300 ms only the 600 ms
    // pause does, so two sentences each end in a period.
    const Case cases[] = {
        {"no limit", {true, 0, 300}, {{"hello world.", 0, 900}, {"this is a test.", 1500, 2300}}},
        {"limit 30", {true, 30, 300}, {{"hello world.", 0, 900}, {"this is a test.", 1500, 2300}}},
        {"limit 8 cuts at words", {true, 8, 300},
         {{"hello", 0, 400}, {"world.", 450, 900}, {"this is", 1500, 1800}, {"a test.", 1810, 2300}}},
        {"a word longer than the limit stays whole", {true, 3, 300},
         {{"hello", 0, 400}, {"world.", 450, 900}, {"this", 1500, 1700}, {"is", 1720, 1800}, {"a", 1810, 1850},
          {"test.", 1900, 2300}}},
        {"a long pause threshold keeps one sentence", {true, 0, 1000},
         {{"hello world this is a test.", 0, 2300}}},
        {"no timestamps: text only", {false, 30, 300}, {}},
    };
    for (const auto& c : cases) {
        const AsrResponse answer = standin::words_to_answer(words, c.shape);
        EXPECT_EQ(segs(answer), c.expected) << c.name;
    }
    // The text joins the sentences with a space, whether or not segments are produced.
    EXPECT_EQ(standin::words_to_answer(words, {true, 30, 300}).text, "hello world. this is a test.");
    EXPECT_EQ(standin::words_to_answer(words, {false, 30, 300}).text, "hello world. this is a test.");
    // No words and a default shape give empty text and no segments.
    const AsrResponse none = standin::words_to_answer({}, {});
    EXPECT_EQ(none.text, "");
    EXPECT_TRUE(none.segments.empty());
}

// A 16-bit PCM WAV of a sine tone.
std::string tone_wav(int rate, int channels, double seconds) {
    // Samples are interleaved: every frame repeats the same value once per channel.
    std::vector<std::int16_t> samples;
    // For example, 44100 Hz over 1.5 s gives 66150 frames, or 132300 samples in stereo.
    const auto frames = static_cast<int>(rate * seconds);
    for (int i = 0; i < frames; ++i) {
        // A 440 Hz sine at amplitude 8000, well inside the 16-bit range.
        const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate));
        samples.insert(samples.end(), static_cast<std::size_t>(channels), v);
    }
    return test::pcm16_wav(samples, rate, channels);
}

TEST(StandinAnswer, AudioOfAnyRateAndChannelCountIsMixedDownTo16kMono) {
    struct Case {
        int rate;
        int channels;
    };
    for (const Case c : {Case{16000, 1}, Case{44100, 2}, Case{22050, 1}, Case{48000, 6}}) {
        const auto audio = standin::decode_speech_audio(tone_wav(c.rate, c.channels, 1.5));
        ASSERT_TRUE(audio) << c.rate;
        // 1.5 s at 16 kHz is 24000 mono samples; the 20-sample tolerance allows for resampling
        // rounding from rates such as 44100 or 22050.
        EXPECT_NEAR(static_cast<double>(audio->samples.size()), 24000.0, 20.0) << c.rate << "/" << c.channels;
    }
    const auto refused = standin::decode_speech_audio("this is not audio at all, just some words");
    ASSERT_FALSE(refused);
    // A refusal is an error whose message starts with the fixed prefix, not an empty result.
    EXPECT_TRUE(refused.error().message().starts_with("无法读取音频：")) << refused.error().message();
}

// English speech made by the stand-in's own synthesis (espeak-ng), then
// recognised by its /asr.
TEST(StandinAsr, EnglishSpeechComesBackAsTimedSegmentsInOrder) {
    // Both synthesis and recognition go over HTTP to a separate process, hence the 120 s client
    // timeout.
    test::StandinProcess standin;
    const HttpClient client{HttpProfile{120s, false}};
    const std::string sentence = "hello world. this is a simple test of the speech recognition.";
    // The WAV body from /tts becomes the audio uploaded to /asr.
    auto speech = client.send({HttpMethod::post, standin.url("/tts"), synthesis_form(sentence, "lumo-kelvanore", 1.0)});
    ASSERT_TRUE(speech);
    ASSERT_EQ(speech->status, 200) << speech->body;

    auto answer = client.send({HttpMethod::post, standin.url("/asr"),
                               {HttpPart::file("file", "speech.wav", speech->body, "audio/wav"),
                                HttpPart::text("language", "Chinese"), HttpPart::text("timestamps", "true"),
                                HttpPart::text("max_segment_chars", "30")}});
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    const auto parsed = read_asr_response(answer->body);
    ASSERT_TRUE(parsed) << answer->body;
    ASSERT_FALSE(parsed->segments.empty()) << answer->body;
    // Segments must follow one another without overlap: each starts at or after the previous end
    // and ends after its own start.
    std::int64_t last_end = 0;
    for (const AsrSegment& s : parsed->segments) {
        ASSERT_TRUE(s.start_ms && s.end_ms) << answer->body;
        EXPECT_GE(*s.start_ms, last_end) << answer->body;
        EXPECT_GT(*s.end_ms, *s.start_ms) << answer->body;
        // count_chars counts characters rather than bytes, matching the 30-character limit sent in
        // the form.
        EXPECT_LE(count_chars(s.text), 30u) << s.text;
        last_end = *s.end_ms;
    }
    // Hearing any one of three words is enough, so a partly misheard sentence still passes.
    const bool heard_a_word = parsed->text.find("hello") != std::string::npos ||
                              parsed->text.find("world") != std::string::npos ||
                              parsed->text.find("test") != std::string::npos;
    EXPECT_TRUE(heard_a_word) << parsed->text;

    // Without timestamps only the text comes back.
    auto text_only = client.send({HttpMethod::post, standin.url("/asr"),
                                  {HttpPart::file("file", "speech.wav", speech->body, "audio/wav"),
                                   HttpPart::text("timestamps", "false")}});
    ASSERT_TRUE(text_only);
    const auto plain = read_asr_response(text_only->body);
    ASSERT_TRUE(plain);
    // With timestamps false the segment list is empty, yet the text must equal that of the timed
    // request.
    EXPECT_TRUE(plain->segments.empty());
    EXPECT_EQ(plain->text, parsed->text);
}

}  // namespace
}  // namespace tavro
