/*
 * Tests the screening of input files before they are read: check_input_file, open_input_file and
 * read_input_file judge a path by what it is on disk, following links. They refuse folders, pipes,
 * devices and files above the size cap of the given InputKind. A refusal is flagged `refused` and
 * carries a readable reason, while a failure from the system is not flagged and keeps its system
 * text. input_error then places either one under the caller's context.
 */
#include "core/input_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// One path, the kind it is read as, and the expected refusal text, which is compared with the
// message of open_input_file's error.
struct Case {
    std::string name;
    InputKind kind;
    std::string reason;  // the refusal; empty: read
};

// What a path names decides whether it is read, whatever the name says.
TEST(InputFile, OnlyRegularFilesWithinTheCapAreRead) {
    TempDir dir;
    write_file(dir / "take.wav", "RIFF audio");
    fs::create_symlink(dir / "take.wav", dir / "link.wav");
    fs::create_directory(dir / "folder.png");
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.txt");
    write_file(dir / "huge.png", "");
    // One byte past the image cap, 256 MiB + 1, so the test checks the exact boundary.
    fs::resize_file(dir / "huge.png", input_cap_bytes(InputKind::image) + 1);  // sparse
    write_file(dir / "big.txt", "");
    fs::resize_file(dir / "big.txt", input_cap_bytes(InputKind::text_import) + 1);

    const Case cases[] = {
        {"take.wav", InputKind::audio, ""},
        {"link.wav", InputKind::audio, ""},  // links are followed
        {"big.txt", InputKind::media, ""},   // the cap is the kind's
        {"folder.png", InputKind::image, "不是普通文件（文件夹），未读取"},
        {"pipe.png", InputKind::image, "不是普通文件（管道），未读取"},
        {"zero.txt", InputKind::text_import, "不是普通文件（设备），未读取"},
        {"huge.png", InputKind::image, "文件过大（超过 256 MiB），未读取"},
        {"big.txt", InputKind::text_import, "文件过大（超过 32 MiB），未读取"},
    };
    // Every path goes through both check and open, and both must agree. An accepted link reports
    // its target's size, the 10 bytes of "RIFF audio".
    for (const Case& c : cases) {
        const fs::path path = dir / c.name;
        auto checked = check_input_file(path, c.kind);
        auto opened = open_input_file(path, c.kind);
        if (c.reason.empty()) {
            ASSERT_TRUE(checked && opened) << c.name;
            EXPECT_EQ(opened->size, fs::file_size(path)) << c.name;
            continue;
        }
        ASSERT_FALSE(checked) << c.name;
        ASSERT_FALSE(opened) << c.name;
        EXPECT_TRUE(checked.error().refused && opened.error().refused) << c.name;
        EXPECT_EQ(opened.error().error.message(), c.reason) << c.name;
    }
    EXPECT_EQ(read_input_file(dir / "link.wav", InputKind::audio), "RIFF audio");
}

// A missing file and a dangling link both fail with ENOENT from the system and are not flagged as
// refused. input_error keeps the context as the message and puts the system text only in the
// chain.
TEST(InputFile, WhatTheSystemRefusesKeepsItsTextUnderTheCallersContext) {
    TempDir dir;
    fs::create_symlink(dir / "nowhere", dir / "dangling.wav");
    for (const char* name : {"missing.wav", "dangling.wav"}) {
        auto read = read_input_file(dir / name, InputKind::audio);
        ASSERT_FALSE(read) << name;
        EXPECT_FALSE(read.error().refused) << name;
        const Error error = input_error("读取失败", read.error());
        EXPECT_EQ(error.message(), "读取失败");
        EXPECT_EQ(error.chain(), "读取失败: " + os_error_text(ENOENT));
    }
    // A refused folder instead has its reason joined to the message after a full-width colon.
    auto refused = read_input_file(dir.path(), InputKind::audio);
    ASSERT_FALSE(refused);
    EXPECT_EQ(input_error("读取失败", refused.error()).message(), "读取失败：不是普通文件（文件夹），未读取");
}

}  // namespace
}  // namespace tavro
