/*
 * Answers whether a path's extension is in one of three fixed lists (audio, scanned video, image)
 * by handing a static list to extension_in. The three lists share no entry.
 */
#include "recognition/media_kinds.hpp"

#include <array>
#include <string_view>

#include "core/file_utils.hpp"

namespace tavro {

bool is_audio_file(const std::filesystem::path& path) {
    // The array's size must match its entries: more initializers than the declared 11 fail to
    // compile, so adding an extension means raising the size too.
    static constexpr std::array<std::string_view, 11> kAudio = {"mp3", "wav", "m4a",  "aac",  "ogg", "wma",
                                                                "aif", "ape", "flac", "opus", "aiff"};
    return extension_in(path, kAudio);
}

bool is_scanned_video_file(const std::filesystem::path& path) {
    static constexpr std::array<std::string_view, 11> kVideo = {"ts",  "mp4", "mkv", "mov",  "avi", "wmv",
                                                                "flv", "m4v", "mts", "webm", "m2ts"};
    return extension_in(path, kVideo);
}

bool is_image_file(const std::filesystem::path& path) {
    static constexpr std::array<std::string_view, 5> kImages = {"jpg", "jpeg", "png", "webp", "bmp"};
    return extension_in(path, kImages);
}

}  // namespace tavro
