// voice_meta.json: loading, the legacy location, alias saves and their safety.

#include <gtest/gtest.h>

#include <thread>

#include "support/test_support.hpp"
#include "voice_app_fixture.hpp"
#include "voices/voice_meta.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

class VoiceMeta : public test::VoiceAppTest {
protected:
    fs::path meta_file() const { return app.data_dir / "voice_meta.json"; }
    std::vector<fs::path> backups() const { return backups_of("voice_meta.json"); }
};

TEST_F(VoiceMeta, SavedAliasIsTrimmedAndWrittenPretty) {
    // Both ends carry ASCII blanks and an ideographic space (U+3000), and the saved id and name
    // come back with all of them stripped, so trimming covers Unicode whitespace as well as ASCII.
    const auto item = save_voice_alias(app, {.voice_id = "  v1\u3000", .name = "\t我的音色 "});
    ASSERT_TRUE(item) << test::error_text(item);
    EXPECT_EQ(item->id, "v1");
    EXPECT_EQ(item->name, "我的音色");
    ASSERT_TRUE(save_voice_alias(app, {.voice_id = "v1", .name = "改名"}));
    // A second save for the same id replaces the name instead of adding a key, and the file is
    // indented by two spaces with no trailing newline.
    EXPECT_EQ(test::read_file(meta_file()), "{\n  \"aliases\": {\n    \"v1\": \"改名\"\n  }\n}");
    EXPECT_EQ(load_voice_meta(app).aliases, (std::map<std::string, std::string>{{"v1", "改名"}}));
}

TEST_F(VoiceMeta, BlankIdIsRefusedBeforeBlankName) {
    // With both fields blank only the id error is reported, so the id is checked before the name.
    EXPECT_EQ(test::error_text(save_voice_alias(app, {.voice_id = " ", .name = " "})), "voice_id 不能为空");
    EXPECT_EQ(test::error_text(save_voice_alias(app, {.voice_id = "v", .name = "\u3000"})), "显示名称不能为空");
    // A refused save creates no file at all.
    EXPECT_FALSE(fs::exists(meta_file()));
}

TEST_F(VoiceMeta, UnreadableFileLoadsEmptyAndIsKeptAsBackupBeforeASave) {
    // This content starts with a UTF-8 byte order mark and is expected to load as empty, the same
    // as a non-string alias value and a truncated object in the loop below.
    const std::string damaged = "\xEF\xBB\xBF{\"aliases\":{\"old\":\"旧名\"}}";
    for (const std::string& content : {damaged, std::string(R"({"aliases":{"a":1}})"), std::string("{\"aliases\":")}) {
        test::write_file(meta_file(), content);
        EXPECT_TRUE(load_voice_meta(app).aliases.empty()) << content;
    }
    test::write_file(meta_file(), damaged);
    // Saving over the damaged file keeps exactly one backup holding its original bytes. The new
    // file holds only the new alias, because the old alias was never loaded and so is not merged.
    ASSERT_TRUE(save_voice_alias(app, {.voice_id = "new", .name = "新名"}));
    EXPECT_EQ(load_voice_meta(app).aliases, (std::map<std::string, std::string>{{"new", "新名"}}));
    const auto kept = backups();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::read_file(kept[0]), damaged);

    // A readable file is simply rewritten, without a backup.
    ASSERT_TRUE(save_voice_alias(app, {.voice_id = "new2", .name = "新名2"}));
    EXPECT_EQ(backups().size(), 1u);
}

TEST_F(VoiceMeta, FileBesideTheExecutableMovesIntoData) {
    // The file in the old location is read and then moved, so afterwards only the copy in the data
    // folder exists.
    test::write_file(dir / "voice_meta.json", R"({"aliases":{"legacy":"旧"}})");
    EXPECT_EQ(load_voice_meta(app).aliases.at("legacy"), "旧");
    EXPECT_FALSE(fs::exists(dir / "voice_meta.json"));
    EXPECT_TRUE(fs::exists(meta_file()));

    // An existing data file wins; the old one stays where it is.
    test::write_file(dir / "voice_meta.json", R"({"aliases":{"other":"x"}})");
    // Once the data file exists, the file in the old location is neither read nor moved.
    EXPECT_EQ(load_voice_meta(app).aliases.count("other"), 0u);
    EXPECT_TRUE(fs::exists(dir / "voice_meta.json"));
}

TEST_F(VoiceMeta, ConcurrentSavesKeepEveryAlias) {
    std::vector<std::thread> writers;
    // Eight threads each save ten distinct ids, which gives 80 aliases. A final count of 80 shows
    // that no concurrent read-modify-write lost another thread's entry.
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < 10; ++i) {
                const auto id = "v" + std::to_string(t) + "-" + std::to_string(i);
                EXPECT_TRUE(save_voice_alias(app, {.voice_id = id, .name = "name " + id}));
            }
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(load_voice_meta(app).aliases.size(), 80u);
}

TEST_F(VoiceMeta, WriteFailureIsTheSystemText) {
    // A regular file where the data folder should be.
    app.data_dir = dir.path() / "not-a-folder";
    test::write_file(app.data_dir, "x");
    const auto result = save_voice_alias(app, {.voice_id = "v", .name = "n"});
    ASSERT_FALSE(result);
    // Only the "(os error" marker is checked, so the rest of the message is whatever the platform
    // reports.
    EXPECT_NE(test::error_text(result).find("(os error"), std::string::npos) << test::error_text(result);
}

}  // namespace
}  // namespace tavro
