#include "core/audio_check.hpp"

#include <sndfile.h>

#include <charconv>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/ffmpeg_input.hpp"
#include "core/ffmpeg_run.hpp"
#include "core/text.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDetailChars = 300;

bool is_pcm(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return true;
        default: return false;
    }
}

// Bytes one sample takes in the PCM encodings, 0 for the others.
std::uint64_t pcm_sample_bytes(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

struct SndfileCloser {
    void operator()(SNDFILE* sound) const noexcept { sf_close(sound); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

struct OpenedSound {
    SndfilePtr sound;
    SF_INFO info{};
};

std::optional<OpenedSound> open_sound(const fs::path& file) {
    OpenedSound opened;
    opened.sound.reset(sf_open(file.c_str(), SFM_READ, &opened.info));
    if (!opened.sound) return std::nullopt;
    return opened;
}

std::optional<AudioLength> sndfile_length(const fs::path& file) {
    const auto opened = open_sound(file);
    if (!opened) return std::nullopt;
    const SF_INFO& info = opened->info;
    if (info.samplerate <= 0 || info.frames < 0) return std::nullopt;
    return AudioLength{static_cast<double>(info.frames) / info.samplerate, is_pcm(info.format), info.samplerate,
                       info.channels};
}

// The size of the audio data as the file's own header states it: the WAV
// "data" chunk or the AIFF "SSND" chunk (whose first 8 bytes are its offset
// and block size), none for formats without such a field. RF64 and W64 keep
// the size elsewhere (the 32-bit field of RF64 reads 0xFFFFFFFF by design).
struct DeclaredData {
    std::uint64_t bytes = 0;
    std::uint64_t overhead = 0;  // bytes of the chunk that are not samples
};

std::optional<DeclaredData> declared_data(SNDFILE* sound, int format) {
    const char* id = nullptr;
    std::uint64_t overhead = 0;
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX: id = "data"; break;
        case SF_FORMAT_AIFF:
            id = "SSND";
            overhead = 8;
            break;
        default: return std::nullopt;
    }
    SF_CHUNK_INFO wanted{};
    std::snprintf(wanted.id, sizeof wanted.id, "%s", id);
    wanted.id_size = 4;
    SF_CHUNK_ITERATOR* chunk = sf_get_chunk_iterator(sound, &wanted);
    if (chunk == nullptr) return std::nullopt;
    SF_CHUNK_INFO found{};
    if (sf_get_chunk_size(chunk, &found) != SF_ERR_NO_ERROR) return std::nullopt;
    return DeclaredData{found.datalen, overhead};
}

// libsndfile (1.2, measured) opens a WAV whose "data" chunk claims
// 0x7FFFFFF0 bytes over 3,200 real ones without an error: it only notes
// "should be 3200" in its log and counts the frames that are there. FFmpeg
// reads such a file to its end as well. Both would pass the lie on, so the
// claim is compared here with what the file holds: for PCM the frames
// libsndfile found (a pad byte after an odd size is allowed), for other
// encodings the file's size.
Status check_declared_size(SNDFILE* sound, const SF_INFO& info, std::uint64_t file_size) {
    const auto declared = declared_data(sound, info.format);
    if (!declared) return {};
    const std::uint64_t sample_bytes = pcm_sample_bytes(info.format);
    const std::uint64_t held = sample_bytes > 0
                                   ? static_cast<std::uint64_t>(info.frames) * static_cast<std::uint64_t>(info.channels) *
                                             sample_bytes +
                                         declared->overhead + 1
                                   : file_size;
    if (declared->bytes <= held) return {};
    return fail(fmt::format("文件头声明 {} 字节音频数据，文件实际只有 {} 字节", declared->bytes,
                            sample_bytes > 0 ? held - 1 - declared->overhead : file_size));
}

Result<AudioLength> check_with_sndfile(OpenedSound& opened, std::uint64_t file_size) {
    const SF_INFO& info = opened.info;
    if (info.samplerate <= 0) return fail("采样率为 0");
    if (info.channels <= 0) return fail("声道数为 0");
    if (info.frames <= 0) return fail("没有任何音频帧（只有文件头）");
    if (auto truthful = check_declared_size(opened.sound.get(), info, file_size); !truthful)
        return std::unexpected(std::move(truthful.error()));
    std::vector<float> frame(static_cast<std::size_t>(info.channels));
    if (sf_readf_float(opened.sound.get(), frame.data(), 1) != 1) return fail("第一帧音频无法解码");
    return AudioLength{static_cast<double>(info.frames) / info.samplerate, is_pcm(info.format), info.samplerate,
                       info.channels};
}

// The last "out_time_us=" of FFmpeg's -progress report.
std::optional<double> last_out_time(std::string_view report) {
    constexpr std::string_view key = "out_time_us=";
    std::optional<double> seconds;
    for (std::size_t at = report.find(key); at != std::string_view::npos; at = report.find(key, at + 1)) {
        long long micros = 0;
        const char* begin = report.data() + at + key.size();
        const auto [end, ec] = std::from_chars(begin, report.data() + report.size(), micros);
        if (ec == std::errc{} && end != begin) seconds = static_cast<double>(micros < 0 ? 0 : micros) / 1e6;
    }
    return seconds;
}

// Demuxes the first audio stream by stream copy (as the merge reads it), no
// decoding: quick even for long files.
Result<AudioLength> ffmpeg_length(const fs::path& ffmpeg, const fs::path& file) {
    auto input = ffmpeg_output(file);
    if (!input) return std::unexpected(std::move(input.error()));
    // The decoder's own words are the error; the merge words its failure itself.
    const FfmpegWording wording{.start_failed = ffmpeg_start_failed_text(ffmpeg),
                                .failed = [](std::string detail) { return Error(std::move(detail)); },
                                .detail_chars = kDetailChars};
    auto run = run_ffmpeg(ffmpeg,
                          {"-hide_banner", "-nostdin", "-loglevel", "error", "-i", *input, "-map", "0:a:0", "-c",
                           "copy", "-f", "null", "-progress", "pipe:1", "-nostats", "-"},
                          wording);
    if (!run) return std::unexpected(std::move(run.error().error));
    const auto seconds = last_out_time(run->out);
    if (!seconds) return fail(ffmpeg_error_text(run->err, kDetailChars));
    return AudioLength{*seconds, false, 0, 0};
}

}  // namespace

Result<AudioLength> audio_length(const fs::path& ffmpeg, const fs::path& file) {
    if (auto counted = sndfile_length(file)) return *counted;
    return ffmpeg_length(ffmpeg, file);
}

Result<AudioLength> check_audio_file(const fs::path& ffmpeg, const fs::path& file) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    if (ec) return fail(fmt::format("无法读取音频文件：{}", os_error_text(ec)));
    if (size == 0) return fail("文件为空");
    if (auto opened = open_sound(file)) return check_with_sndfile(*opened, size);
    // A format libsndfile does not read (or a header it refuses, such as a
    // sample rate of 0): the merge then reads it with FFmpeg, so FFmpeg decides.
    if (ffmpeg.empty()) return fail("不是可识别的音频格式（未找到 FFmpeg，只能识别 WAV 等常见格式）");
    auto length = ffmpeg_length(ffmpeg, file);
    if (!length) {
        // FFmpeg names the input (here often a temporary file): the reason is what counts.
        std::string detail = length.error().message();
        if (auto input = ffmpeg_output(file)) {
            for (auto at = detail.find(*input + ": "); at != std::string::npos; at = detail.find(*input + ": "))
                detail.erase(at, input->size() + 2);
        }
        std::string text = fmt::format("无法解码为音频：{}", detail);
        return fail(std::move(text), std::move(length.error()));
    }
    if (length->seconds <= 0) return fail("没有任何音频帧");
    return length;
}

}  // namespace tavro
