// The window's look kept for the next start: what the page set comes back,
// anything else in the file gives the default theme's look.
#include <gtest/gtest.h>

#include <string>

#include "shell/window_look.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

using test::TempDir;
using test::write_file;

TEST(WindowLook, WhatThePageSetComesBack) {
    TempDir dir;
    const auto file = window_look_path(dir.path());
    // The look file sits in a com.tavro.tts folder under the given base directory.
    EXPECT_EQ(file, dir.path() / "com.tavro.tts" / "window_look.json");
    const WindowLook light{.dark = false, .background = "#F4f1e9"};
    // The first store must create that folder; the mixed-case "#F4f1e9" must read back exactly as
    // written, since WindowLook is compared by equality.
    ASSERT_TRUE(store_window_look(file, light));  // creates the folder
    EXPECT_EQ(read_window_look(file), light);
    const WindowLook dark{.dark = true, .background = "#070b13"};
    // A second store replaces the first, so only the dark look comes back.
    ASSERT_TRUE(store_window_look(file, dark));
    EXPECT_EQ(read_window_look(file), dark);
}

TEST(WindowLook, AnythingUnexpectedGivesTheDefaultTheme) {
    // A default-constructed WindowLook is the fallback every bad case must equal: dark, with
    // background #0f1319.
    const WindowLook fallback;
    EXPECT_TRUE(fallback.dark);
    EXPECT_EQ(fallback.background, "#0f1319");
    struct Case {
        const char* what;
        const char* text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not JSON", "dark #000000"},
        {"an array", R"(["dark", "#000000"])"},
        {"no background", R"({"theme":"dark"})"},
        {"no theme", R"({"background":"#000000"})"},
        {"unknown theme word", R"({"theme":"Dark","background":"#000000"})"},
        {"a colour name", R"({"theme":"light","background":"white"})"},
        {"short colour", R"({"theme":"light","background":"#fff"})"},
        {"not hex", R"({"theme":"light","background":"#ggffff"})"},
        {"CSS text", R"({"theme":"light","background":"#ffffff; color: red"})"},
        {"colour as number", R"({"theme":"light","background":16777215})"},
    };
    TempDir dir;
    // Here the file sits directly in the temp folder, since read_window_look takes any path.
    const auto file = dir / "window_look.json";
    EXPECT_EQ(read_window_look(file), fallback) << "missing file";
    // Each case overwrites the same file; a fault in either field must yield the whole fallback,
    // so "no theme" with the valid colour #000000 still reads back as dark #0f1319.
    for (const auto& c : cases) {
        write_file(file, c.text);
        EXPECT_EQ(read_window_look(file), fallback) << c.what;
    }
}

TEST(WindowLook, OnlyHashAndSixHexDigitsAreColours) {
    // Only '#' followed by exactly six hex digits of either case passes: five or seven digits, a
    // trailing '#', a 0x prefix, a 'g', an inner space or a colour name all fail.
    for (const char* ok : {"#000000", "#0f1319", "#ABCdef"}) EXPECT_TRUE(is_hex_colour(ok)) << ok;
    for (const char* bad : {"", "#", "#00000", "#0000000", "000000#", "0x0000", "#00000g", "#00 000", "red"})
        EXPECT_FALSE(is_hex_colour(bad)) << bad;
}

}  // namespace
}  // namespace tavro
