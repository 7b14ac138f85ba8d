#pragma once
// The region of an image that the recognition uploads instead of the whole
// image: decoded with gdk-pixbuf (PNG, JPEG, WebP through Debian's pixbuf
// loader, BMP), turned upright by its EXIF orientation the way the web view
// shows it, cut and written as PNG.

#include <cstdint>
#include <filesystem>

#include "core/error.hpp"
#include "core/records.hpp"

namespace tavro {

// The crop clamped to a W×H image: x' = min(x, W), y' = min(y, H),
// w' = min(w, W - x'), h' = min(h, H - y'), never below zero.
CropRect clamp_crop(const CropRect& crop, std::uint32_t width, std::uint32_t height) noexcept;

// The largest picture that is decoded for a crop, in pixels: the largest
// camera sensors sold (200-megapixel phones, 100-megapixel medium format) and
// a 600 dpi scan of an A2 sheet (140 megapixels) fit; a 50-megapixel photo
// uses a quarter. Decoded at 3 to 4 bytes a pixel, it bounds the memory a
// crop takes, which a small compressed file could otherwise push to gigabytes.
inline constexpr std::uint64_t kMaxCropPixels = 200'000'000;

// Writes the region of `image` to `png`. Errors: "打开图片失败 {image}" (also
// for a malformed file: the decoder reports it, nothing crashes),
// "图片过大 {image}：{W} × {H} 像素，超过 2 亿像素上限" (from the header, before
// any pixel is decoded),
// "裁切区域无效：区域超出图片范围" when the clamped region is empty,
// "保存裁切图片失败 {png}".
Status crop_image_to_png(const std::filesystem::path& image, const CropRect& crop, const std::filesystem::path& png);

// Refuses a picture whose header announces more than kMaxCropPixels, with the
// "图片过大 …" text of crop_image_to_png, reading the header only. A file
// whose header cannot be read passes: whoever decodes it says so.
Status check_crop_pixels(const std::filesystem::path& image);

// Whether the WebP loader is registered with gdk-pixbuf (package webp-pixbuf-loader).
bool webp_images_supported();

}  // namespace tavro
