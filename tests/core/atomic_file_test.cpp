#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "core/atomic_file.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

std::size_t entries_in(const fs::path& folder) {
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

TEST(AtomicFile, CreatesAndReplacesKeepingPermissions) {
    test::TempDir dir;
    const auto target = dir / "voice_meta.json";
    ASSERT_TRUE(write_file_atomically(target, "{}"));
    EXPECT_EQ(test::read_file(target), "{}");

    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(write_file_atomically(target, "{\n  \"aliases\": {}\n}"));
    EXPECT_EQ(test::read_file(target), "{\n  \"aliases\": {}\n}");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries_in(dir.path()), 1u);  // no temporary file left behind
}

TEST(AtomicFile, FailureLeavesTargetAndNoTemporaryFile) {
    test::TempDir dir;
    test::write_file(dir / "file", "x");
    auto under_file = write_file_atomically(dir / "file" / "a.json", "[]");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().message(), "Not a directory (os error 20)");

    // Renaming over a folder fails after the temporary file was written.
    fs::create_directory(dir / "tts_design.json");
    auto over_folder = write_file_atomically(dir / "tts_design.json", "{}\n");
    ASSERT_FALSE(over_folder);
    EXPECT_EQ(over_folder.error().message(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(dir / "tts_design.json"));
    EXPECT_EQ(entries_in(dir.path()), 2u);
}

// The temporary file's name must fit whatever the final name is: a final
// name of 255 bytes is legal, and so is one of 80 Chinese characters.
TEST(AtomicFile, NamesUpToTheLengthLimitAreWritten) {
    test::TempDir dir;
    std::string chinese;
    for (int i = 0; i < 80; ++i) chinese += "名";
    for (const std::string& name : {chinese + ".srt", std::string(251, 'a') + ".txt"}) {
        const auto target = dir / name;
        ASSERT_TRUE(write_file_atomically(target, "x")) << name.size();
        EXPECT_EQ(test::read_file(target), "x");
        ASSERT_TRUE(write_file_atomically(target, "y"));
        EXPECT_EQ(test::read_file(target), "y");
    }
    EXPECT_EQ(entries_in(dir.path()), 2u);
}

}  // namespace
}  // namespace tavro
