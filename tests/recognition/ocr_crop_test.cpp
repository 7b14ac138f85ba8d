// Cutting the region of a photo: the region is drawn on the picture as the
// web view shows it, turned upright by its EXIF orientation, so the cut
// follows the same orientation.

#include "recognition/ocr_crop.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// A JPEG of 640×480 stored pixels: the top half red, the bottom half blue.
std::string two_band_jpeg() {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 640, 480);
    GdkPixbuf* top = gdk_pixbuf_new_subpixbuf(pixbuf, 0, 0, 640, 240);
    GdkPixbuf* bottom = gdk_pixbuf_new_subpixbuf(pixbuf, 0, 240, 640, 240);
    gdk_pixbuf_fill(top, 0xff0000ff);
    gdk_pixbuf_fill(bottom, 0x0000ffff);
    gchar* bytes = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &size, "jpeg", nullptr, "quality", "95", nullptr));
    std::string out(bytes, size);
    g_free(bytes);
    g_object_unref(top);
    g_object_unref(bottom);
    g_object_unref(pixbuf);
    return out;
}

// The JPEG with an EXIF block (right after the start marker) whose only
// entry is the orientation tag 0x0112.
std::string with_exif_orientation(const std::string& jpeg, std::uint8_t orientation) {
    const unsigned char exif[] = {
        0xFF, 0xE1, 0x00, 0x22,                          // APP1, 34 bytes with the length itself
        'E',  'x',  'i',  'f',  0x00, 0x00,              //
        'M',  'M',  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,  // big-endian TIFF header, first folder at 8
        0x00, 0x01,                                      // one entry:
        0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,  // orientation, SHORT, one value
        0x00, orientation, 0x00, 0x00,                   //
        0x00, 0x00, 0x00, 0x00,                          // no next folder
    };
    return jpeg.substr(0, 2) + std::string(reinterpret_cast<const char*>(exif), sizeof exif) + jpeg.substr(2);
}

struct Picture {
    int width = 0, height = 0;
    guchar red = 0, blue = 0;  // of the first pixel
};

Picture read_png(const fs::path& png) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!pixbuf) return {};
    const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
    Picture p{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), px[0], px[2]};
    g_object_unref(pixbuf);
    return p;
}

TEST(OcrCrop, RegionIsCutFromTheUprightPicture) {
    test::TempDir tmp;
    const std::string plain = two_band_jpeg();
    struct Case {
        const char* name;
        std::string bytes;
        int width, height;  // of the whole picture, as shown
        bool corner_red;    // the top-left corner as shown
    };
    const Case cases[] = {
        {"plain.jpg", plain, 640, 480, true},
        // 6: shown turned a quarter clockwise, so the stored top is the shown right side.
        {"turned.jpg", with_exif_orientation(plain, 6), 480, 640, false},
        // 3: shown upside down.
        {"upside_down.jpg", with_exif_orientation(plain, 3), 640, 480, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = tmp.path() / c.name;
        test::write_file(image, c.bytes);

        const fs::path whole = tmp.path() / "whole.png";
        ASSERT_TRUE(crop_image_to_png(image, CropRect{0, 0, 100000, 100000}, whole));
        const Picture all = read_png(whole);
        EXPECT_EQ(all.width, c.width);
        EXPECT_EQ(all.height, c.height);

        const fs::path corner = tmp.path() / "corner.png";
        ASSERT_TRUE(crop_image_to_png(image, CropRect{0, 0, 100, 100}, corner));
        const Picture cut = read_png(corner);
        EXPECT_EQ(cut.width, 100);
        EXPECT_EQ(cut.red > cut.blue, c.corner_red) << int(cut.red) << " " << int(cut.blue);
    }
}

TEST(OcrCrop, EveryListedFormatIsCut) {
    test::TempDir tmp;
    for (const char* type : {"png", "jpeg", "webp", "bmp"}) {
        SCOPED_TRACE(type);
        GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 640, 480);
        gdk_pixbuf_fill(pixbuf, 0x3366ccff);
        const fs::path image = tmp.path() / (std::string("picture.") + type);
        ASSERT_TRUE(gdk_pixbuf_save(pixbuf, image.c_str(), type, nullptr, nullptr));
        g_object_unref(pixbuf);
        const fs::path png = tmp.path() / "cut.png";
        ASSERT_TRUE(crop_image_to_png(image, CropRect{600, 10, 100, 100}, png));
        const Picture cut = read_png(png);
        EXPECT_EQ(cut.width, 40);
        EXPECT_EQ(cut.height, 100);
    }
}

TEST(OcrCrop, MalformedPicturesFailWithTheImagePath) {
    test::TempDir tmp;
    const std::string jpeg = two_band_jpeg();
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty.jpg", ""},
        {"text.png", "not an image"},
        {"cut_short.jpg", jpeg.substr(0, 200)},
        {"png_header_only.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x7f\xff\xff\xff\x7f\xff\xff\xff\x08\x06", 26)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = tmp.path() / c.name;
        test::write_file(image, c.bytes);
        auto cut = crop_image_to_png(image, CropRect{0, 0, 10, 10}, tmp.path() / "out.png");
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().message(), "打开图片失败 " + image.string());
    }
}

std::uint32_t crc32_of(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// A PNG whose header announces width × height one-bit grey pixels, followed
// by a truncated data chunk: all a decoder needs to start allocating.
std::string png_announcing(std::uint32_t width, std::uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr = "IHDR";
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, no filter, no interlace
    put_be32(png, 13);
    png += ihdr;
    put_be32(png, crc32_of(ihdr));
    const std::string idat = std::string("IDAT") + std::string("\x78\x9c\x00\x00\x00\xff\xff", 7);
    put_be32(png, 3);
    png += idat;
    put_be32(png, crc32_of(idat));
    return png;
}

// A real picture of each kind with the size in its header rewritten.
std::string with_announced_size(const char* type, std::uint32_t width, std::uint32_t height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 16, 16);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* data = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, type, nullptr, nullptr));
    g_object_unref(pixbuf);
    std::string bytes(data, size);
    g_free(data);
    if (std::string_view(type) == "jpeg") {
        const auto sof = bytes.find("\xFF\xC0");  // baseline frame: length, precision, height, width
        EXPECT_NE(sof, std::string::npos);
        bytes[sof + 5] = static_cast<char>(height >> 8);
        bytes[sof + 6] = static_cast<char>(height & 0xFF);
        bytes[sof + 7] = static_cast<char>(width >> 8);
        bytes[sof + 8] = static_cast<char>(width & 0xFF);
    } else if (std::string_view(type) == "webp") {
        const auto vp8 = bytes.find("VP8 ");  // lossy: after the frame tag and start code, 14-bit sizes
        EXPECT_NE(vp8, std::string::npos);
        bytes[vp8 + 14] = static_cast<char>(width & 0xFF);
        bytes[vp8 + 15] = static_cast<char>((width >> 8) & 0x3F);
        bytes[vp8 + 16] = static_cast<char>(height & 0xFF);
        bytes[vp8 + 17] = static_cast<char>((height >> 8) & 0x3F);
    } else if (std::string_view(type) == "bmp") {
        for (int i = 0; i < 4; ++i) {  // BITMAPINFOHEADER: little-endian width at 18, height at 22
            bytes[18 + i] = static_cast<char>((width >> (8 * i)) & 0xFF);
            bytes[22 + i] = static_cast<char>((height >> (8 * i)) & 0xFF);
        }
    }
    return bytes;
}

// A compressed bomb is refused by the size in its header, with the limit
// named, before the decoder allocates the picture.
TEST(OcrCrop, PicturesPastThePixelLimitAreRefusedByTheirHeader) {
    test::TempDir tmp;
    const struct {
        const char* name;
        std::string bytes;
        const char* size;
    } cases[] = {
        {"bomb.png", png_announcing(30000, 30000), "30000 × 30000"},
        {"just_over.png", png_announcing(20000, 10001), "20000 × 10001"},
        {"bomb.jpg", with_announced_size("jpeg", 60000, 60000), "60000 × 60000"},
        {"bomb.bmp", with_announced_size("bmp", 50000, 50000), "50000 × 50000"},
        {"bomb.webp", with_announced_size("webp", 16383, 16383), "16383 × 16383"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = tmp.path() / c.name;
        test::write_file(image, c.bytes);
        const std::string refused = "图片过大 " + image.string() + "：" + c.size + " 像素，超过 2 亿像素上限";
        auto cut = crop_image_to_png(image, CropRect{0, 0, 10, 10}, tmp.path() / "out.png");
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().message(), refused);
        EXPECT_FALSE(fs::exists(tmp.path() / "out.png"));
        // the check the media route makes before the web view gets the file
        auto checked = check_crop_pixels(image);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message(), refused);
    }
}

// The header check passes a picture at the limit, and leaves a file it
// cannot read to whoever decodes it.
TEST(OcrCrop, TheHeaderCheckPassesPicturesWithinTheLimitAndFilesItCannotRead) {
    test::TempDir tmp;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"at_limit.png", png_announcing(20000, 10000)},
        {"small.jpg", with_announced_size("jpeg", 640, 480)},
        {"broken.png", "\x89PNG\r\n\x1a\n not an image at all"},
        {"empty.png", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = tmp.path() / c.name;
        test::write_file(image, c.bytes);
        EXPECT_TRUE(check_crop_pixels(image));
    }
    EXPECT_TRUE(check_crop_pixels(tmp.path() / "missing.png"));
}

}  // namespace
}  // namespace tavro
