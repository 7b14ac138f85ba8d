/*
 * Decodes in-memory WAV bytes into 16 kHz mono 16-bit samples, runs them through one lazily loaded
 * PocketSphinx decoder, and shapes the timed words into the service's answer. decode_speech_audio
 * reads through libsndfile's virtual I/O over a MemoryFile, averages the channels and resamples
 * with libsamplerate. SpeechRecognizer::recognize loads the decoder on first use under its mutex,
 * decodes one utterance and turns frame indices into milliseconds. words_to_answer groups words
 * into sentences at pauses and, when timestamps are wanted, into character-limited segments.
 */
#include "standin/speech_recognizer.hpp"

#include <pocketsphinx.h>
#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/text.hpp"

#ifndef TAVRO_POCKETSPHINX_MODELDIR
#define TAVRO_POCKETSPHINX_MODELDIR "/usr/share/pocketsphinx/model"
#endif

namespace tavro::standin {

namespace {

// libsndfile reads from memory through these callbacks.
struct MemoryFile {
    // The bytes must outlive the SNDFILE that reads them. position is the read cursor in bytes.
    std::string_view bytes;
    sf_count_t position = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(file->bytes.size());
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = file->position;
    else if (whence == SEEK_END) base = size;
    // A seek outside the data is clamped to its ends instead of failing.
    file->position = std::clamp<sf_count_t>(base + offset, 0, size);
    return file->position;
}

sf_count_t mem_read(void* out, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(file->bytes.size());
    // Never reads past the end; at or beyond it, no bytes are copied.
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - file->position));
    std::memcpy(out, file->bytes.data() + file->position, static_cast<std::size_t>(n));
    file->position += n;
    return n;
}

// Writes are refused, since the file is only opened for reading.
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

std::vector<float> resample_to_model_rate(std::vector<float> mono, int rate) {
    if (rate == kRecognizerRate || mono.empty()) return mono;
    const double ratio = static_cast<double>(kRecognizerRate) / rate;
    // For 44.1 kHz input the ratio is about 0.363, so 44100 frames need about 16000 output frames.
    // The extra 16 frames give the converter slack.
    std::vector<float> out(static_cast<std::size_t>(std::ceil(static_cast<double>(mono.size()) * ratio)) + 16);
    SRC_DATA data{};
    data.data_in = mono.data();
    data.input_frames = static_cast<long>(mono.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    // A conversion error yields no samples, which decode_speech_audio passes on as empty audio
    // rather than as a failure.
    if (src_simple(&data, SRC_SINC_FASTEST, 1) != 0) return {};
    out.resize(static_cast<std::size_t>(data.output_frames_gen));
    return out;
}

// "word(2)" is the dictionary's second pronunciation of "word".
std::string plain_word(std::string_view word) {
    const auto paren = word.find('(');
    return std::string(paren == std::string_view::npos ? word : word.substr(0, paren));
}

bool is_filler(std::string_view word) {
    return word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+';
}

}  // namespace

Result<SpeechAudio> decode_speech_audio(std::string_view wav_bytes) {
    MemoryFile file{wav_bytes, 0};
    SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
    SF_INFO info{};
    // info starts zeroed, as libsndfile expects when reading, so that the format comes from the
    // header.
    SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (sound == nullptr) return fail(std::string("无法读取音频：") + sf_strerror(nullptr));
    // This guards the interleaving arithmetic against a zero channel count.
    const int channels = std::max(info.channels, 1);
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(channels));
    const sf_count_t frames = sf_readf_float(sound, interleaved.data(), info.frames);
    sf_close(sound);
    if (info.samplerate <= 0) return fail("无法读取音频：采样率无效");

    // The frames actually read may be fewer than info.frames, and a negative count gives empty
    // audio.
    std::vector<float> mono(static_cast<std::size_t>(std::max<sf_count_t>(frames, 0)));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) sum += interleaved[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
        // Channels are averaged: a stereo frame of 0.5 and -0.1 becomes 0.2.
        mono[i] = sum / static_cast<float>(channels);
    }
    const std::vector<float> at_rate = resample_to_model_rate(std::move(mono), info.samplerate);
    SpeechAudio audio;
    audio.samples.reserve(at_rate.size());
    // Each value is clamped to [-1, 1], scaled and rounded, so 0.2 becomes 6553.
    for (float v : at_rate) audio.samples.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
    return audio;
}

AsrResponse words_to_answer(const std::vector<TimedWord>& words, const AnswerShape& shape) {
    // Sentences: runs of words without a pause of `pause_ms` between them.
    std::vector<std::vector<const TimedWord*>> sentences;
    for (const TimedWord& w : words) {
        // A gap of at least pause_ms after the previous word's end opens a new sentence. With
        // pause_ms 300, a word ending at 1000 and the next starting at 1300 are split, but a start
        // at 1299 is not.
        if (sentences.empty() || w.start_ms - sentences.back().back()->end_ms >= shape.pause_ms) sentences.emplace_back();
        sentences.back().push_back(&w);
    }

    AsrResponse answer;
    for (const auto& sentence : sentences) {
        std::string sentence_text;
        for (const TimedWord* w : sentence) sentence_text += (sentence_text.empty() ? "" : " ") + w->word;
        sentence_text += '.';
        answer.text += (answer.text.empty() ? "" : " ") + sentence_text;
        // Without timestamps only the text grows, and segments stays empty.
        if (!shape.timestamps) continue;

        AsrSegment segment;
        // Pushes the segment only when it holds text, then resets it. It runs before a new piece
        // starts and once after each sentence.
        const auto close_segment = [&] {
            if (!segment.text.empty()) answer.segments.push_back(std::move(segment));
            segment = AsrSegment{};
        };
        for (std::size_t i = 0; i < sentence.size(); ++i) {
            const bool last = i + 1 == sentence.size();
            const std::string piece = sentence[i]->word + (last ? "." : "");
            const std::string joined = segment.text.empty() ? piece : segment.text + " " + piece;
            // The limit is tested on the joined text and only for a non-empty segment. With a
            // limit of 10, "hello" plus "world." would make 12 characters, so "hello" closes and
            // "world." starts the next segment. A single word over the limit stays whole.
            if (shape.max_segment_chars > 0 && !segment.text.empty() && count_chars(joined) > shape.max_segment_chars) {
                close_segment();
                segment.text = piece;
            } else {
                segment.text = joined;
            }
            // start_ms is taken from a word only while it still tests false, while end_ms follows
            // every word so it ends at the last one.
            if (!segment.start_ms) segment.start_ms = sentence[i]->start_ms;
            segment.end_ms = sentence[i]->end_ms;
        }
        close_segment();
    }
    return answer;
}

struct SpeechRecognizer::Decoder {
    ps_decoder_t* ps = nullptr;
    // Frees the decoder together with its owner, including when load fails after ps_init.
    ~Decoder() {
        if (ps != nullptr) ps_free(ps);
    }
};

SpeechRecognizer::SpeechRecognizer(std::string model_dir) : model_dir_(std::move(model_dir)) {}
SpeechRecognizer::~SpeechRecognizer() = default;

// This is the folder to pass as model_dir.
std::string SpeechRecognizer::default_model_dir() { return std::string(TAVRO_POCKETSPHINX_MODELDIR) + "/en-us"; }

Status SpeechRecognizer::load() {
    // The model folder must hold the acoustic model en-us, the language model en-us.lm.bin and the
    // dictionary cmudict-en-us.dict.
    const std::string hmm = model_dir_ + "/en-us";
    const std::string lm = model_dir_ + "/en-us.lm.bin";
    const std::string dict = model_dir_ + "/cmudict-en-us.dict";
    // The decoder writes its progress to stderr unless told to log elsewhere.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-logfn", "/dev/null", nullptr);
    if (config == nullptr) return fail("语音识别模型配置无效：" + model_dir_);
    auto decoder = std::make_unique<Decoder>();
    decoder->ps = ps_init(config);
    // The configuration is released whether or not ps_init succeeded.
    cmd_ln_free_r(config);
    if (decoder->ps == nullptr) return fail("无法加载语音识别模型：" + model_dir_);
    // decoder_ is set only on success, so a failed load is tried again by the next recognize.
    decoder_ = std::move(decoder);
    return {};
}

Result<std::vector<TimedWord>> SpeechRecognizer::recognize(const SpeechAudio& audio) {
    std::lock_guard lock(mutex_);
    // The lock covers load, which needs mutex_ held, and keeps the shared decoder on one utterance
    // at a time.
    if (!decoder_) {
        if (auto loaded = load(); !loaded) return std::unexpected(loaded.error());
    }
    ps_decoder_t* ps = decoder_->ps;
    if (ps_start_utt(ps) < 0) return fail("语音识别启动失败");
    // Empty audio skips processing but still runs a full start and end, which gives no words. TRUE
    // marks the samples as the whole utterance.
    if (!audio.samples.empty() && ps_process_raw(ps, audio.samples.data(), audio.samples.size(), FALSE, TRUE) < 0) {
        // Ends the utterance so that the next call can start a fresh one.
        ps_end_utt(ps);
        return fail("语音识别失败");
    }
    if (ps_end_utt(ps) < 0) return fail("语音识别失败");

    // Frames are 10 ms at the model's default frame rate.
    constexpr std::int64_t frame_ms = 10;
    std::vector<TimedWord> words;
    for (ps_seg_t* seg = ps_seg_iter(ps); seg != nullptr; seg = ps_seg_next(seg)) {
        const char* word = ps_seg_word(seg);
        if (word == nullptr || is_filler(word)) continue;
        int first = 0;
        int last = 0;
        ps_seg_frames(seg, &first, &last);
        // The end time counts the last frame in full, so frames 5 to 9 give 50 ms to 100 ms.
        // Fillers were skipped above, and suffixes such as "(2)" are stripped.
        words.push_back({plain_word(word), first * frame_ms, (last + 1) * frame_ms});
    }
    return words;
}

}  // namespace tavro::standin
