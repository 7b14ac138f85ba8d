#include "recognition/ocr_crop.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>

#include "core/text.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

struct ObjectUnref {
    void operator()(void* object) const noexcept { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, ObjectUnref>;

std::string take_message(GError*& error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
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
    GError* error = nullptr;
    Pixbuf decoded(gdk_pixbuf_new_from_file(image.c_str(), &error));
    if (!decoded) return fail("打开图片失败 " + path_display(image), Error(take_message(error)));
    // The web view shows a JPEG turned by its EXIF orientation, and the page's
    // region is drawn on that view: cut the same upright picture.
    Pixbuf upright(gdk_pixbuf_apply_embedded_orientation(decoded.get()));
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
