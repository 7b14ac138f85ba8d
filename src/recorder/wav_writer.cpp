/*
 * Wraps libsndfile to write interleaved 16-bit samples into a PCM WAV file and to read back a
 * finished file's length. create opens the file for writing with the given channels and rate,
 * write appends samples, flush asks libsndfile to rewrite the header now, and finish flushes and
 * then closes.
 */
#include "recorder/wav_writer.hpp"

#include <sndfile.h>

namespace tavro {

void WavWriter::Closer::operator()(sf_private_tag* file) const { sf_close(file); }

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, std::uint16_t channels, std::uint32_t rate) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // With a null handle, sf_strerror reports the error of the last failed open.
    if (file == nullptr) return fail(sf_strerror(nullptr));
    return WavWriter(file);
}

Status WavWriter::write(std::span<const std::int16_t> samples) {
    const auto wanted = static_cast<sf_count_t>(samples.size());
    // libsndfile counts items here, so the wanted count is samples across all channels, not
    // frames.
    if (sf_write_short(file_.get(), samples.data(), wanted) != wanted) return fail(sf_strerror(file_.get()));
    return {};
}

void WavWriter::flush() { sf_command(file_.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0); }

Status WavWriter::finish() {
    flush();
    // Released first so the Closer does not close the file a second time.
    const int code = sf_close(file_.release());
    if (code != 0) return fail("写入 WAV 结束失败", Error(sf_error_number(code)));
    return {};
}

std::optional<double> wav_duration_seconds(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return std::nullopt;
    sf_close(file);
    if (info.samplerate <= 0) return std::nullopt;
    // For example 96000 frames at 48000 Hz give 2.0 seconds.
    return static_cast<double>(info.frames) / info.samplerate;
}

}  // namespace tavro
