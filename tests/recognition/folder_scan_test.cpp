// The folder scans over a real temporary tree: which files are listed, the
// texts of each row, the status table, links, byte-order sorting and a
// folder that vanishes while the walk is under way.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/file_utils.hpp"
#include "recognition/folder_scan.hpp"
#include "recognition/media_kinds.hpp"
#include "recognition/output_paths.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A file with its folders made first.
void write_file(const fs::path& path, std::string_view bytes) {
    // Creates the parent folders first, so a nested name such as "sub/deep/x.mkv" is written in
    // one call. It hides `test::write_file` inside this file.
    fs::create_directories(path.parent_path());
    test::write_file(path, bytes);
}

// Keeps row order, so tests can compare the scan's sort order as a list of paths.
std::vector<std::string> paths_of(const auto& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.path);
    return out;
}

// `scan_media_files` takes its flags as {folders, overwrite, txt, srt}, a different order from
// this helper's parameters. A failed scan records a test failure and yields an empty list.
std::vector<SubtitleFileItem> scan_media(std::vector<std::string> folders, bool srt = true, bool txt = false,
                                         bool overwrite = false, const WalkHooks& hooks = {}) {
    auto rows = scan_media_files({std::move(folders), overwrite, txt, srt}, hooks);
    EXPECT_TRUE(rows) << rows.error();
    return rows ? *rows : std::vector<SubtitleFileItem>{};
}

// Extensions are compared case-insensitively on the text after the last dot of the final
// component. mpg, mpeg and gif are not in the sets. A bare ".mp4", a trailing dot, a dotted folder
// name and a non-UTF-8 byte all give no match.
TEST(MediaKinds, ExtensionsByTheScansOwnSets) {
    struct Case {
        const char* name;
        bool media;
        bool image;
    };
    const Case cases[] = {
        {"Clip.MP4", true, false},  {"clip.mpg", false, false},  {"clip.mpeg", false, false},
        {".mp4", false, false},     {"notes.txt", false, false}, {"song.AIFF", true, false},
        {"tape.ape", true, false},  {"a.m2ts", true, false},     {"a.MTS", true, false},
        {"photo.JPEG", false, true}, {"photo.gif", false, false}, {"scan.webp", false, true},
        {"clip.", false, false},    {"..", false, false},        {"mp4", false, false},
        {"a.b.flac", true, false},  {"dir.mp4/x", false, false}, {"a.mp\xff", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p(c.name);
        EXPECT_EQ(is_scanned_video_file(p) || is_audio_file(p), c.media);
        EXPECT_EQ(is_image_file(p), c.image);
    }
    // Only the final component decides. A video extension is never counted as audio.
    EXPECT_TRUE(is_audio_file("x/y/Song.Opus"));
    EXPECT_FALSE(is_audio_file("x/clip.mp4"));
}

TEST(OutputPaths, ReplaceTheTextAfterTheLastDot) {
    // Only the last dot counts. A dot in a folder name is ignored, so "/v.d/clip" gets ".txt"
    // appended, and a bare ".mp4" name is treated as having no extension.
    EXPECT_EQ(with_extension("/v/clip.final.mp4", "srt"), "/v/clip.final.srt");
    EXPECT_EQ(with_extension("/v.d/clip", "txt"), "/v.d/clip.txt");
    EXPECT_EQ(with_extension("/v/.mp4", "txt"), "/v/.mp4.txt");
    EXPECT_EQ(with_extension("/v/clip.", "txt"), "/v/clip.txt");
    EXPECT_EQ(with_extension("clip.MP4", "docx"), "clip.docx");
}

TEST(FolderScan, ListsTheRightFilesWithTheirTexts) {
    TempDir dir;
    const fs::path v = dir / "v";
    for (const char* name : {"Clip.MP4", "clip.mpg", "clip.mpeg", ".mp4", "notes.txt", "song.AIFF", "tape.ape",
                             "photo.JPEG", "photo.gif", "sub/deep/x.mkv"})
        write_file(v / name, "x");
    fs::create_directories(v / "folder.mp4");  // a folder is never a row

    // SRT only. Folders are walked recursively and rows sorted by path bytes, so "sub/deep/x.mkv"
    // falls between "song.AIFF" and "tape.ape".
    const auto rows = scan_media({v.string()}, true, false);
    EXPECT_EQ(paths_of(rows), (std::vector<std::string>{(v / "Clip.MP4").string(), (v / "song.AIFF").string(),
                                                       (v / "sub/deep/x.mkv").string(), (v / "tape.ape").string()}));
    // Index 2 is the nested file. Its folder is its own parent, not the root, and its SRT path
    // replaces the extension in place.
    const SubtitleFileItem& deep = rows[2];
    EXPECT_EQ(deep.folder, (v / "sub/deep").string());
    EXPECT_EQ(deep.file_name, "x.mkv");
    EXPECT_EQ(deep.srt_path, (v / "sub/deep/x.srt").string());
    EXPECT_EQ(deep.progress, 0.0);

    // The image flags are {overwrite, md, docx}, so this asks for Markdown only. Only the JPEG
    // qualifies, and a scanned row carries no crop.
    auto images = scan_image_files({{v.string()}, false, true, false});
    ASSERT_TRUE(images);
    ASSERT_EQ(images->size(), 1u);
    EXPECT_EQ((*images)[0].path, (v / "photo.JPEG").string());
    EXPECT_EQ((*images)[0].md_path, (v / "photo.md").string());
    EXPECT_EQ((*images)[0].docx_path, (v / "photo.docx").string());
    EXPECT_FALSE((*images)[0].crop.has_value());
}

TEST(FolderScan, FolderTextIsKeptAsSentAndJoinedWithTheNames) {
    TempDir dir;
    write_file(dir / "v/a.mp3", "x");
    // The trailing slash is kept, and file names are appended to the folder text exactly as sent.
    const std::string sent = (dir / "v").string() + "/";
    const auto rows = scan_media({sent});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, sent + "a.mp3");
    EXPECT_EQ(rows[0].srt_path, sent + "a.srt");
}

TEST(FolderScan, LinksBelowTheRootAreSkippedAndALinkedRootIsWalked) {
    TempDir dir;
    write_file(dir / "real/a.mp4", "x");
    write_file(dir / "elsewhere/b.mp4", "x");
    fs::create_directories(dir / "v");
    fs::create_symlink(dir / "real/a.mp4", dir / "v/link.mp4");
    fs::create_directory_symlink(dir / "elsewhere", dir / "v/linked_folder");
    fs::create_symlink(dir / "missing.mp4", dir / "v/dangling.mp4");
    fs::create_directory_symlink(dir / "real", dir / "root_link");

    // Below the root, file links, folder links and dangling links are all skipped, so nothing is
    // listed.
    EXPECT_TRUE(scan_media({(dir / "v").string()}).empty());
    // A root that is itself a folder link is walked, and the rows keep the link's path rather than
    // the target's.
    EXPECT_EQ(paths_of(scan_media({(dir / "root_link").string()})),
              (std::vector<std::string>{(dir / "root_link/a.mp4").string()}));
}

// Only regular files become rows: a pipe or a device named like an image
// would hold or flood the batch that reads it.
TEST(FolderScan, PipesAndDevicesAreNotListedBelowOrAsTheRoot) {
    TempDir dir;
    write_file(dir / "v/a.png", "x");
    ASSERT_EQ(::mkfifo((dir / "v/pipe.png").c_str(), 0600), 0);
    // A link to a character device, named like an image.
    fs::create_symlink("/dev/zero", dir / "v/zero.png");
    const auto scan_images = [](std::string folder) {
        auto rows = scan_image_files({{std::move(folder)}, false, true, false});
        EXPECT_TRUE(rows) << rows.error();
        return rows ? paths_of(*rows) : std::vector<std::string>{};
    };
    EXPECT_EQ(scan_images((dir / "v").string()), (std::vector<std::string>{(dir / "v/a.png").string()}));
    // A pipe or device given as the root itself yields no row rather than being read.
    EXPECT_TRUE(scan_images((dir / "v/pipe.png").string()).empty());
    EXPECT_TRUE(scan_images((dir / "v/zero.png").string()).empty());
}

TEST(FolderScan, RootsThatAreFilesMissingOrListedTwice) {
    TempDir dir;
    write_file(dir / "v/a.wav", "x");
    write_file(dir / "v/sub/b.wav", "x");
    write_file(dir / "v/readme.md", "x");

    // A file given as a root is listed alone when its kind matches, with its parent as the folder.
    EXPECT_EQ(paths_of(scan_media({(dir / "v/a.wav").string()})), (std::vector<std::string>{(dir / "v/a.wav").string()}));
    EXPECT_EQ(scan_media({(dir / "v/a.wav").string()})[0].folder, (dir / "v").string());
    EXPECT_TRUE(scan_media({(dir / "v/readme.md").string()}).empty());
    // Empty and missing roots give no rows and no error.
    EXPECT_TRUE(scan_media({"", (dir / "nothing").string()}).empty());
    EXPECT_TRUE(scan_media({}).empty());

    const std::string a = (dir / "v/a.wav").string();
    const std::string b = (dir / "v/sub/b.wav").string();
    // Roots are not deduplicated: rows from all roots are merged and sorted together, so a.wav
    // appears twice and b.wav three times.
    EXPECT_EQ(paths_of(scan_media({(dir / "v").string(), (dir / "v/sub").string(), (dir / "v").string()})),
              (std::vector<std::string>{a, a, b, b, b}));
}

TEST(FolderScan, SortsByBytesNotByLocale) {
    TempDir dir;
    const fs::path v = dir / "v";
    for (const char* name : {"b.mp4", "B.mp4", "a.mp4", "10.mp4", "9.mp4", "sub/x.mp4", "sub2.mp4", "中.mp4", "Z.mp4"})
        write_file(v / name, "x");
    // As bytes, digits sort before upper case and upper case before lower case. "10" comes before
    // "9" because '1' < '9', and a multi-byte UTF-8 name sorts last.
    const std::string p = v.string() + "/";
    // '/' (0x2F) sorts before digits and letters, so sub/x comes before sub2.
    EXPECT_EQ(paths_of(scan_media({v.string()})),
              (std::vector<std::string>{p + "10.mp4", p + "9.mp4", p + "B.mp4", p + "Z.mp4", p + "a.mp4", p + "b.mp4",
                                        p + "sub/x.mp4", p + "sub2.mp4", p + "中.mp4"}));
}

// Each byte that is not valid UTF-8 becomes U+FFFD in both file_name and path, and the file is
// still listed.
TEST(FolderScan, NamesThatAreNotUtf8StayListedWithReplacementCharacters) {
    TempDir dir;
    write_file(dir / "v" / "\xd6\xd0.mp3", "x");  // "中" in GBK
    const auto rows = scan_media({(dir / "v").string()});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].file_name, "\xEF\xBF\xBD\xEF\xBF\xBD.mp3");
    EXPECT_EQ(rows[0].path, (dir / "v").string() + "/\xEF\xBF\xBD\xEF\xBF\xBD.mp3");
}

TEST(FolderScan, AFolderThatVanishesMidWalkLosesNothingElse) {
    TempDir dir;
    const fs::path v = dir / "v";
    for (const char* name : {"a/1.mp3", "b/2.mp3", "c/3.mp3", "d/4.mp3", "e/5.mp3", "top.mp3"}) write_file(v / name, "x");
    // `before_folder` also runs for the root, which the hook skips by comparing against `v`.
    WalkHooks hooks;
    bool removed = false;
    hooks.before_folder = [&](const fs::path& folder) {
        // The first subfolder the walk turns to disappears just before it is opened.
        if (!removed && folder != v) {
            fs::remove_all(folder);
            removed = true;
        }
    };
    const auto rows = scan_media({v.string()}, true, false, false, hooks);
    ASSERT_TRUE(removed);
    // Of the six files only the one inside the removed folder is lost; the scan still succeeds.
    EXPECT_EQ(rows.size(), 5u);
}

TEST(FolderScan, StatusAndMessageOfEveryCase) {
    TempDir dir;
    struct Case {
        const char* what;
        std::vector<const char*> present;  // outputs already beside the input
        bool first;                        // SRT / Markdown requested
        bool second;                       // TXT / Word requested
        bool overwrite;
        const char* status;
        const char* media_message;
        const char* image_message;
    };
    // A row is "exists" only when every requested output is present and overwrite is off. With
    // overwrite on it stays pending, with a message noting the overwrite. If any requested output
    // is missing it is pending with the waiting message.
    const Case cases[] = {
        {"nothing there", {}, true, true, false, "pending", "等待生成", "等待识别"},
        {"only the first", {"srt", "md"}, true, true, false, "pending", "等待生成", "等待识别"},
        {"only the second", {"txt", "docx"}, true, true, false, "pending", "等待生成", "等待识别"},
        {"both, keep", {"srt", "txt", "md", "docx"}, true, true, false, "exists", "已存在同名 SRT / TXT，默认跳过",
         "已存在同名 MD/DOCX，默认跳过"},
        {"both, overwrite", {"srt", "txt", "md", "docx"}, true, true, true, "pending", "已存在同名 SRT / TXT，将覆盖",
         "已存在同名输出，将覆盖"},
        {"first only asked, there", {"srt", "md"}, true, false, false, "exists", "已存在同名 SRT，默认跳过",
         "已存在同名 MD，默认跳过"},
        {"first only asked, overwrite", {"srt", "md"}, true, false, true, "pending", "已存在同名 SRT，将覆盖",
         "已存在同名输出，将覆盖"},
        {"second only asked, there", {"txt", "docx"}, false, true, false, "exists", "已存在同名 TXT，默认跳过",
         "已存在同名 DOCX，默认跳过"},
        {"second only asked, missing", {"srt", "md"}, false, true, false, "pending", "等待生成", "等待识别"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, so outputs from one case cannot affect another.
        const fs::path folder = dir / ("case" + std::to_string(n++));
        write_file(folder / "a.mp4", "x");
        write_file(folder / "a.png", "x");
        for (const char* ext : c.present) {
            // A folder in the output's place counts as present too.
            if (std::string(ext) == "txt") fs::create_directories(folder / "a.txt");
            else write_file(folder / ("a." + std::string(ext)), "x");
        }
        const auto media = scan_media({folder.string()}, c.first, c.second, c.overwrite);
        ASSERT_EQ(media.size(), 1u);
        EXPECT_EQ(media[0].status, c.status);
        EXPECT_EQ(media[0].message, c.media_message);
        EXPECT_EQ(media[0].srt_path, (folder / "a.srt").string());

        // The same flags are reused for images, with first meaning Markdown and second meaning
        // Word.
        auto images = scan_image_files({{folder.string()}, c.overwrite, c.first, c.second});
        ASSERT_TRUE(images);
        ASSERT_EQ(images->size(), 1u);
        EXPECT_EQ((*images)[0].status, c.status);
        EXPECT_EQ((*images)[0].message, c.image_message);
    }
}

TEST(FolderScan, NoOutputRequestedIsTheOnlyError) {
    // The output check comes before the roots are examined, so a missing root or an empty list
    // still gets this error.
    EXPECT_EQ(scan_media_files({{"/nonexistent"}, false, false, false}).error(), "至少选择一种输出格式：txt 或 srt");
    EXPECT_EQ(scan_media_files({{}, true, false, false}).error(), "至少选择一种输出格式：txt 或 srt");
    EXPECT_EQ(scan_image_files({{}, false, false, false}).error(), "至少选择一种输出格式：md 或 Word");
    // Word alone is a valid request; with no folders it returns an empty list, not an error.
    EXPECT_TRUE(scan_image_files({{}, false, false, true}).value().empty());
}

}  // namespace
}  // namespace tavro
