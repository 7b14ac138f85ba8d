#pragma once
// How long a task file plays, as the merge's own decoders see it. A service
// can answer 200 with a body that is no audio (an HTML error page): FFmpeg's
// concat demuxer then stops at that file and still exits 0, so the merged
// file silently lacks it and everything after it.

#include <filesystem>

#include "core/error.hpp"

namespace tavro {

struct AudioLength {
    double seconds = 0;
    // Counted in PCM frames by libsndfile: exact, and so is FFmpeg's stream
    // copy of it. Otherwise FFmpeg's packet times, off by up to a frame.
    bool exact = false;
};

// libsndfile first (WAV, FLAC, Ogg, MP3, ...), then FFmpeg for any format it
// can demux; an error when neither finds audio in the file.
Result<AudioLength> audio_length(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);

}  // namespace tavro
