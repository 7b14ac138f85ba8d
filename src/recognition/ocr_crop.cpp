#include "recognition/ocr_crop.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

struct ObjectUnref {
    void operator()(void* object) const noexcept { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, ObjectUnref>;
using Loader = std::unique_ptr<GdkPixbufLoader, ObjectUnref>;

std::string take_message(GError*& error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

constexpr std::size_t kReadChunk = 64 * 1024;

bool past_pixel_limit(int width, int height) {
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxCropPixels;
}

std::unexpected<Error> too_large(const fs::path& image, int width, int height) {
    return fail(fmt::format("图片过大 {}：{} × {} 像素，超过 2 亿像素上限", path_display(image), width, height));
}

// The size a loader's header announced, and whether it was refused.
struct AnnouncedSize {
    int width = 0, height = 0;
    bool refused = false;
};

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* size = static_cast<AnnouncedSize*>(data);
    size->width = width;
    size->height = height;
    if (!past_pixel_limit(width, height)) return;
    size->refused = true;
    // A size of zero makes every loader give up before it allocates the
    // picture (what gdk_pixbuf_get_file_info does to read only the header).
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Decodes the file through a loader that sees the header first, so a picture
// past kMaxCropPixels is refused before its pixels are allocated.
// gdk_pixbuf_new_from_file has no such hook.
Result<Pixbuf> decode_within_limit(const fs::path& image) {
    const std::string opened = "打开图片失败 " + path_display(image);
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(image.c_str(), "rbe"), &std::fclose);
    if (!file) return fail(opened, Error(os_error_text(errno)));

    Loader owned(gdk_pixbuf_loader_new());
    GdkPixbufLoader* loader = owned.get();
    AnnouncedSize size;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &size);

    GError* error = nullptr;
    std::vector<guchar> buffer(kReadChunk);
    bool written = true;
    while (written && !size.refused) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (n == 0) break;
        written = gdk_pixbuf_loader_write(loader, buffer.data(), n, &error);
    }
    if (!written) g_clear_error(&error);
    const bool read_failed = std::ferror(file.get()) != 0;
    // A loader must be closed whatever happened; its own error matters only
    // when everything before went well.
    const bool closed = gdk_pixbuf_loader_close(loader, written && !size.refused ? &error : nullptr);
    if (size.refused) return too_large(image, size.width, size.height);
    if (read_failed) return fail(opened, Error("read error"));
    if (!written || !closed) return fail(opened, Error(take_message(error)));
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
    if (decoded == nullptr) return fail(opened, Error("no picture"));
    g_object_ref(decoded);
    return Pixbuf(decoded);
}

}  // namespace

CropRect clamp_crop(const CropRect& crop, std::uint32_t width, std::uint32_t height) noexcept {
    CropRect out;
    out.x = std::min(crop.x, width);
    out.y = std::min(crop.y, height);
    out.width = std::min(crop.width, width - out.x);
    out.height = std::min(crop.height, height - out.y);
    return out;
}

Status crop_image_to_png(const fs::path& image, const CropRect& crop, const fs::path& png) {
    auto decoded = decode_within_limit(image);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    GError* error = nullptr;
    // The web view shows a JPEG turned by its EXIF orientation, and the page's
    // region is drawn on that view: cut the same upright picture.
    Pixbuf upright(gdk_pixbuf_apply_embedded_orientation(decoded->get()));
    if (!upright) return fail("打开图片失败 " + path_display(image));

    const auto width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(upright.get()));
    const auto height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(upright.get()));
    const CropRect region = clamp_crop(crop, width, height);
    if (region.width == 0 || region.height == 0) return fail("裁切区域无效：区域超出图片范围");

    // A view into the decoded pixels, no copy.
    Pixbuf cut(gdk_pixbuf_new_subpixbuf(upright.get(), static_cast<int>(region.x), static_cast<int>(region.y),
                                        static_cast<int>(region.width), static_cast<int>(region.height)));
    if (!cut || !gdk_pixbuf_save(cut.get(), png.c_str(), "png", &error, "compression", "1", nullptr)) {
        return fail("保存裁切图片失败 " + path_display(png), Error(take_message(error)));
    }
    return {};
}

Status check_crop_pixels(const fs::path& image) {
    int width = 0, height = 0;
    if (gdk_pixbuf_get_file_info(image.c_str(), &width, &height) == nullptr) return {};
    if (past_pixel_limit(width, height)) return too_large(image, width, height);
    return {};
}

bool webp_images_supported() {
    GSList* formats = gdk_pixbuf_get_formats();
    bool found = false;
    for (GSList* f = formats; f != nullptr && !found; f = f->next) {
        gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(f->data));
        found = name != nullptr && std::string_view(name) == "webp";
        g_free(name);
    }
    g_slist_free(formats);
    return found;
}

}  // namespace tavro
