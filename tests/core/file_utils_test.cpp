/*
 * Checks the file helpers against a temporary folder: copy_file's replacing, folder creation,
 * failure texts and refusal of sources that are not regular files; reveal_file's use of a
 * Launcher, with a recording fake in place of the desktop; and the text, video-path and
 * dialog-spec helpers. The copy tests list the folder afterwards, because leftover files or
 * folders are part of what is judged.
 */
#include "core/file_utils.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "core/desktop.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(CopyFileTo, CopiesReplacingAndCreatingFolders) {
    TempDir dir;
    write_file(dir / "take.wav", "new audio");
    // The destination starts out longer than the source, so a copy that wrote over it without
    // truncating would leave a tail and fail the next check.
    write_file(dir / "old.wav", "old audio, longer than the new one");

    ASSERT_TRUE(copy_file({.src = (dir / "take.wav").string(), .dest = (dir / "old.wav").string()}));
    EXPECT_EQ(read_file(dir / "old.wav"), "new audio");

    // Neither a nor b exists yet; the copy must create both levels itself.
    const fs::path nested = dir / "a" / "b" / "out.wav";
    ASSERT_TRUE(copy_file({.src = (dir / "take.wav").string(), .dest = nested.string()}));
    EXPECT_EQ(read_file(nested), "new audio");
    // no temporary file is left beside the copies
    EXPECT_EQ(names_in(dir / "a" / "b"), std::vector<std::string>{"out.wav"});
    // Only the two files written here and the folder made by the nested copy may remain.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "old.wav", "take.wav"}));
}

TEST(CopyFileTo, FailuresAnswerTheirTexts) {
    TempDir dir;
    write_file(dir / "take.wav", "audio");
    // A plain file, so any destination that runs through it as a folder cannot be created.
    write_file(dir / "blocker", "a file where a folder is expected");

    auto missing = copy_file({.src = (dir / "nope.wav").string(), .dest = (dir / "out.wav").string()});
    ASSERT_FALSE(missing);
    // A missing source gives the 保存失败： prefix followed by the system's text for ENOENT, and no
    // destination file is made.
    EXPECT_EQ(missing.error(), "保存失败：" + os_error_text(ENOENT));
    EXPECT_FALSE(fs::exists(dir / "out.wav"));

    // The folder step answers the bare system text, without the prefix.
    auto no_folder =
        copy_file({.src = (dir / "take.wav").string(), .dest = (dir / "blocker" / "sub" / "out.wav").string()});
    ASSERT_FALSE(no_folder);
    // rfind from position 0 tests only for a prefix: npos means the error does not start with
    // 保存失败.
    EXPECT_EQ(no_folder.error().rfind("保存失败", 0), std::string::npos) << no_folder.error();
    EXPECT_NE(no_folder.error().find("(os error "), std::string::npos) << no_folder.error();

    // The destination is the temporary folder itself, which already exists as a folder; unlike the
    // folder step, this failure carries the prefix.
    auto onto_folder = copy_file({.src = (dir / "take.wav").string(), .dest = dir.path().string()});
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error().rfind("保存失败：", 0), 0u) << onto_folder.error();

    // After all three failures only the two files written at the start remain: no partial copy and
    // nothing under blocker.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"blocker", "take.wav"}));
}

// The source is judged before anything is made for the destination: a
// folder or a pipe leaves no new folders behind, and a pipe is never waited on.
TEST(CopyFileTo, ASourceThatIsNoRegularFileLeavesNothingBehind) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    // A named pipe with mode 0600; opening it for reading would block until a writer appears, so a
    // copy that opened it before judging it would hang.
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    // A link to a device: the source is judged by what the link points at, which gives the device
    // wording.
    fs::create_symlink("/dev/zero", dir / "zero.wav");
    const std::pair<std::string, std::string> cases[] = {
        {"folder", "保存失败：不是普通文件（文件夹），未读取"},
        {"pipe.wav", "保存失败：不是普通文件（管道），未读取"},
        {"zero.wav", "保存失败：不是普通文件（设备），未读取"},
    };
    for (const auto& [source, message] : cases) {
        auto copied = copy_file({.src = (dir / source).string(), .dest = (dir / "new" / "sub" / "out.wav").string()});
        ASSERT_FALSE(copied) << source;
        EXPECT_EQ(copied.error(), message);
        // The destination's two missing folders must not have been made for any of the three
        // sources.
        EXPECT_FALSE(fs::exists(dir / "new")) << source;
    }
}

TEST(CopyFileTo, SameFileKeepsTheAudio) {
    TempDir dir;
    write_file(dir / "take.wav", "precious audio");
    fs::create_symlink(dir / "take.wav", dir / "link.wav");

    // Copying a file onto itself, whether by the same path, through a dot segment or through a
    // symlink, must succeed without truncating the source; the final read checks the contents
    // survived all three.
    EXPECT_TRUE(copy_file({.src = (dir / "take.wav").string(), .dest = (dir / "take.wav").string()}));
    EXPECT_TRUE(copy_file({.src = (dir / "take.wav").string(), .dest = (dir / "." / "take.wav").string()}));
    EXPECT_TRUE(copy_file({.src = (dir / "link.wav").string(), .dest = (dir / "take.wav").string()}));
    EXPECT_EQ(read_file(dir / "take.wav"), "precious audio");
}

// Records what the program asks of the desktop; each call can be made to fail.
struct RecordingLauncher final : Launcher {
    std::vector<std::string> shown, opened;
    std::optional<std::string> show_error, open_error;

    std::expected<void, std::string> show_item(const std::string& uri) override {
        shown.push_back(uri);
        if (show_error) return std::unexpected(*show_error);
        return {};
    }
    std::expected<void, std::string> open_uri(const std::string& uri) override {
        opened.push_back(uri);
        if (open_error) return std::unexpected(*open_error);
        return {};
    }
};

TEST(RevealInExplorer, ShowsTheItemByUriAndFallsBackToTheFolder) {
    TempDir dir;
    const fs::path file = dir / "-a 50%%? 配音.wav";  // leading dash, blank, percent, CJK
    write_file(file, "x");
    const std::string folder_uri = file_uri(dir.path());
    // The expected item URI encodes the blank as %20, each percent as %25, the question mark as
    // %3F and each CJK character as its UTF-8 bytes, while the leading dash is left as it is.
    const std::string item_uri = folder_uri + "/-a%2050%25%25%3F%20%E9%85%8D%E9%9F%B3.wav";

    RecordingLauncher ok;
    ASSERT_TRUE(reveal_file(file.string(), ok));
    EXPECT_EQ(ok.shown, std::vector<std::string>{item_uri});
    EXPECT_TRUE(ok.opened.empty());
    // An absolute path turns into a URI with an empty host, hence three slashes.
    EXPECT_EQ(item_uri.rfind("file:///", 0), 0u);

    RecordingLauncher no_bus;
    // A show_item failure is not fatal: reveal_file falls back to opening the file's folder.
    no_bus.show_error = "The name org.freedesktop.FileManager1 was not provided";
    ASSERT_TRUE(reveal_file(file.string(), no_bus));
    EXPECT_EQ(no_bus.opened, std::vector<std::string>{folder_uri});

    RecordingLauncher nothing;
    nothing.show_error = "no bus";
    nothing.open_error = "No application is registered as handling this file";
    auto failed = reveal_file(file.string(), nothing);
    ASSERT_FALSE(failed);
    // Only when both calls fail does the result fail, carrying the open error after the prefix.
    EXPECT_EQ(failed.error(), "打开资源管理器失败：No application is registered as handling this file");

    // A folder (with a trailing slash) is shown in its parent.
    RecordingLauncher folder;
    folder.show_error = "no bus";
    ASSERT_TRUE(reveal_file(dir.path().string() + "/", folder));
    EXPECT_EQ(folder.shown, std::vector<std::string>{folder_uri});
    // The folder's own URI is what gets shown; the fallback opens its parent.
    EXPECT_EQ(folder.opened, std::vector<std::string>{file_uri(dir.path().parent_path())});
}

TEST(RevealInExplorer, MissingPathLaunchesNothing) {
    TempDir dir;
    // A missing file and the empty string both fail before the launcher is touched.
    for (const std::string& path : {(dir / "gone.wav").string(), std::string()}) {
        RecordingLauncher launcher;
        auto result = reveal_file(path, launcher);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "文件不存在");
        EXPECT_TRUE(launcher.shown.empty() && launcher.opened.empty());
    }
}

// Full-width and ASCII marks both count; the second list holds characters that do not, among them
// the period, slash, en dash, corner brackets and full-width full stop.
TEST(TextHelpers, SpaceOrPunct) {
    for (char32_t c : {U' ', U'\t', U'\u3000', U'\u00A0', U'，', U'。', U'、', U'？', U'“', U'…', U'!', U'"',
                       U'\'', U'-', U'{', U'}', U'·', U'—', U'《', U'】', U'！', U'；'})
        EXPECT_TRUE(is_space_or_punct(c)) << static_cast<std::uint32_t>(c);
    for (char32_t c : {U'.', U'/', U'=', U'*', U'\u2013', U'「', U'」', U'a', U'中', U'．'})
        EXPECT_FALSE(is_space_or_punct(c)) << static_cast<std::uint32_t>(c);
}

// The extension is matched without regard to case and only after the last dot; a trailing slash is
// ignored, while a bare dotfile, a dot-dot name, an empty path and bytes that are not UTF-8 give
// false.
TEST(TextHelpers, VideoPath) {
    const std::vector<std::pair<fs::path, bool>> cases = {
        {"clip.MP4", true},       {"/a/movie.webm", true},  {"x.tar.ts", true},  {"b/c.MpEg", true},
        {"clip.mp4/", true},      {"voice.wav", false},     {"noext", false},    {".mp4", false},
        {"a/..", false},          {"..", false},            {"clip.", false},    {"/", false},
        {"", false},              {"clip.mp4x", false},     {std::string("v.\xff\xfe"), false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(is_video_path(path), expected) << path;
}

TEST(DialogSpecs, TitlesFiltersAndCaseInsensitiveGlobs) {
    const DialogSpec save = save_audio_dialog_spec("配音.wav");
    EXPECT_EQ(save.kind, DialogKind::save_file);
    EXPECT_EQ(save.title, "保存音频");
    EXPECT_EQ(save.suggested_name, "配音.wav");
    ASSERT_EQ(save.filters.size(), 1u);
    EXPECT_EQ(save.filters[0].name, "WAV 音频");
    // glob_patterns brackets each letter of an extension with both of its cases, so the pattern
    // matches however the name is capitalised.
    EXPECT_EQ(save.filters[0].glob_patterns(), std::vector<std::string>{"*.[wW][aA][vV]"});

    const DialogSpec text = text_file_dialog_spec();
    EXPECT_EQ(text.kind, DialogKind::open_file);
    EXPECT_EQ(text.title, "导入文本");
    ASSERT_EQ(text.filters.size(), 1u);
    EXPECT_EQ(text.filters[0].name, "文本文档");
    EXPECT_EQ(text.filters[0].extensions, (std::vector<std::string>{"txt", "md", "markdown", "doc", "docx"}));
    EXPECT_FALSE(text.suggested_name);

    const DialogSpec audio = audio_file_dialog_spec();
    EXPECT_EQ(audio.title, "选择参考音频或视频");
    ASSERT_EQ(audio.filters.size(), 3u);
    EXPECT_EQ(audio.filters[0].name, "音视频文件");
    EXPECT_EQ(audio.filters[0].extensions,
              (std::vector<std::string>{"wav", "mp3", "flac", "m4a", "ogg", "aac", "wma", "opus", "mp4", "mkv",
                                        "avi", "mov", "wmv", "flv", "webm", "m4v", "ts", "mpeg", "mpg"}));
    EXPECT_EQ(audio.filters[1].name, "音频文件");
    // The audio and video filters add up to 8 plus 11, the 19 extensions of the combined filter.
    EXPECT_EQ(audio.filters[1].extensions.size(), 8u);
    EXPECT_EQ(audio.filters[2].name, "视频文件");
    EXPECT_EQ(audio.filters[2].extensions.size(), 11u);
    // Index 3 is m4a; the digit has no case, so it stays outside brackets.
    EXPECT_EQ(audio.filters[0].glob_patterns()[3], "*.[mM]4[aA]");

    // Both folder pickers have the same kind and carry no filters.
    for (const auto& [spec, title] : {std::pair{asr_folder_dialog_spec(), "选择音视频文件夹"},
                                      std::pair{ocr_folder_dialog_spec(), "选择图片文件夹"}}) {
        EXPECT_EQ(spec.kind, DialogKind::pick_folder);
        EXPECT_EQ(spec.title, title);
        EXPECT_TRUE(spec.filters.empty());
    }
}

}  // namespace
}  // namespace tavro
