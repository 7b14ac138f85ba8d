#pragma once
// Whether a file is audio the merge can join, and how long it plays, as the
// merge's own decoders see it. A service can answer 200 with a body that is
// no audio (an HTML error page) or with a header that lies about its body:
// FFmpeg's concat demuxer stops at such a file and still exits 0, so the
// merged file silently lacks it and everything after it.

#include <filesystem>

#include "core/error.hpp"

namespace tavro {

struct AudioLength {
    double seconds = 0;
    // Counted in PCM frames by libsndfile: exact, and so is FFmpeg's stream
    // copy of it. Otherwise FFmpeg's packet times, off by up to a frame.
    bool exact = false;
    // As libsndfile reads them; 0 when only FFmpeg could read the file.
    int sample_rate = 0;
    int channels = 0;
};

// libsndfile first (WAV, FLAC, Ogg, MP3, ...), then FFmpeg for any format it
// can demux; an error when neither finds audio in the file. The merge's
// measure of files it has already accepted.
Result<AudioLength> audio_length(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);

// The one test of audio entering the program (an answer, or a task file
// adopted from disk): the file opens with the decoders of audio_length, has
// a non-zero sample rate and channel count, decodes to at least one frame,
// and its header claims no more data than the file holds. Answers its length
// when it passes; otherwise the problem in plain words ("WAV 头声明的音频数据
// 比文件实际内容长…"). An empty `ffmpeg` leaves the formats libsndfile reads.
Result<AudioLength> check_audio_file(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);

}  // namespace tavro
