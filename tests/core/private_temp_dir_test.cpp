#include "core/private_temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended and been reaped.
pid_t ended_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// The folder of this process made now, as a job would.
fs::path own_folder(const fs::path& parent, const char* prefix) {
    auto made = make_owned_temp_dir(parent, prefix);
    EXPECT_TRUE(made) << (made ? "" : made.error().message());
    return made ? *made : fs::path();
}

// A program killed with SIGKILL leaves its folders; the next start removes
// them, and leaves alone what belongs to a process that runs (this one, which
// an update's restart would be too) and anything not named by the program.
TEST(RemoveOrphanedTempDirs, RemovesOnlyFoldersWhoseOwnerIsGone) {
    test::TempDir tmp;
    const fs::path mine = own_folder(tmp.path(), "tavro_asr_");
    test::write_file(mine / "tavro_asr_1_0.wav", "RIFF");
    // this process's id with another start time: an earlier process that had the same id
    const std::string name = mine.filename().string();
    const std::string pid = std::to_string(::getpid());
    const fs::path same_id_earlier = tmp / fmt::format("tavro_ocr_{}.1.abcdef", pid);
    const fs::path dead = tmp / fmt::format("tavro_tts_ffmpeg-{}.12345.Q1w2E3", ended_process());
    const fs::path dead_doc = tmp / fmt::format("tavro_doc_{}.7.zzzzzz", ended_process());
    for (const fs::path& folder : {same_id_earlier, dead, dead_doc}) {
        fs::create_directories(folder / "inner");
        test::write_file(folder / "inner" / "part.bin", "x");
    }
    // names the program does not give, or gave before owners were written
    const fs::path old_style = tmp / "tavro_asr_AbC123";
    const fs::path foreign = tmp / fmt::format("other_{}.5.abcdef", ended_process());
    fs::create_directories(old_style);
    fs::create_directories(foreign);
    // a link named like a dead program's folder is not followed, nor removed
    const fs::path target = tmp / "target";
    fs::create_directories(target);
    test::write_file(target / "keep.txt", "keep");
    const fs::path link = tmp / fmt::format("tavro_asr_{}.9.linked", ended_process());
    fs::create_directory_symlink(target, link);

    EXPECT_EQ(remove_orphaned_temp_dirs(tmp.path()), 3u);

    EXPECT_TRUE(fs::exists(mine / "tavro_asr_1_0.wav"));
    EXPECT_FALSE(fs::exists(same_id_earlier));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(dead_doc));
    EXPECT_TRUE(fs::exists(old_style));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::read_file(target / "keep.txt"), "keep");
    EXPECT_TRUE(name.starts_with("tavro_asr_" + pid + ".")) << name;
}

TEST(PrivateTempDir, IsPrivateAndGoesWithItsValue) {
    test::TempDir tmp;
    fs::path path;
    {
        auto folder = PrivateTempDir::create(tmp.path(), "tavro_tts_update-");
        ASSERT_TRUE(folder);
        path = folder->path();
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
        test::write_file(path / "package", "x");
    }
    EXPECT_FALSE(fs::exists(path));

    auto refused = PrivateTempDir::create(tmp / "missing", "tavro_tts_update-");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "创建临时文件失败");
}

}  // namespace
}  // namespace tavro
