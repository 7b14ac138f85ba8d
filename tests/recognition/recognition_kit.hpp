#pragma once
// Shared by the recognition suites: media fixtures generated with the real
// FFmpeg at test time, the event sink that records what a batch sends, and
// the reading of one member of a zip file (a .docx).

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "support/recording_sink.hpp"
#include "support/test_support.hpp"

namespace tavro::test {

inline std::filesystem::path system_ffmpeg() {
    auto found = find_program("ffmpeg");
    if (!found) throw std::runtime_error("ffmpeg not found (scripts/install-deps.sh installs it)");
    return *found;
}

inline void run_ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {system_ffmpeg().string(), "-y", "-hide_banner", "-loglevel", "error"});
    auto run = run_process(args);
    if (!run || !run->succeeded()) throw std::runtime_error("ffmpeg could not make a fixture: " + (run ? run->err : ""));
}

// A 1 s 440 Hz tone as 16-bit WAV.
inline void make_tone_wav(const std::filesystem::path& path, double seconds = 1.0) {
    run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds), path.string()});
}

// A 2 s video with a tone as its sound.
inline void make_tone_mp4(const std::filesystem::path& path) {
    run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-f", "lavfi", "-i",
                "color=c=black:s=64x64:d=2", "-shortest", "-c:v", "mpeg4", "-c:a", "aac", path.string()});
}

// Bytes no decoder accepts, under an audio name (FFmpeg exits 1).
inline void make_noise_file(const std::filesystem::path& path) {
    std::mt19937 random(7);
    std::string bytes(4096, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    write_file(path, bytes);
}

// The bytes of the member `name` of the zip file at `zip`, read with
// libarchive as any zip reader would; nothing when the file or the member is
// not there.
inline std::optional<std::string> zip_member(const std::filesystem::path& zip, std::string_view name) {
    std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), zip.c_str(), 64 * 1024) != ARCHIVE_OK) return std::nullopt;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        const char* path = archive_entry_pathname(entry);
        if (!path || path != name) continue;
        std::string bytes;
        char buffer[64 * 1024];
        la_ssize_t n = 0;
        while ((n = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(n));
        if (n < 0) return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

}  // namespace tavro::test
