#pragma once
// Which files the recognition scans list, by extension (ASCII case ignored).
// The scans' video set is their own: unlike is_video_path it has mts and
// m2ts and lacks mpg and mpeg.

#include <filesystem>

namespace tavro {

// mp3 wav m4a aac ogg wma aif ape flac opus aiff
bool is_audio_file(const std::filesystem::path& path);
// ts mp4 mkv mov avi wmv flv m4v mts webm m2ts
bool is_scanned_video_file(const std::filesystem::path& path);
// jpg jpeg png webp bmp
bool is_image_file(const std::filesystem::path& path);

}  // namespace tavro
