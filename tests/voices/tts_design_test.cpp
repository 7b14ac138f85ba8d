// The voice design catalogue: when the user's file is used, when the
// built-in default replaces it, and the default's exact bytes.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/record_readers.hpp"
#include "core/records_json.hpp"
#include "support/test_support.hpp"
#include "voice_app_fixture.hpp"
#include "voices/tts_design.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Resolved from the fixtures directory two levels up into the source tree, so the test compares
// the written default against the file kept with the sources.
const fs::path kCommittedDefault = fs::path(TAVRO_FIXTURES_DIR) / ".." / ".." / "src" / "voices" / "tts_design_default.json";

// The compact JSON of the parsed built-in text; a load whose to_json equals this is taken to mean
// the loader fell back to the default.
std::string default_answer() { return to_json(*read_tts_design_config(builtin_tts_design_text())); }

// Adds the design file's path inside the fixture's data folder, and its "tts_design.json.bak-"
// siblings, to the shared voice fixture.
class TtsDesign : public test::VoiceAppTest {
protected:
    fs::path file() const { return tts_design_path(app); }
    std::vector<fs::path> backups() const { return backups_of("tts_design.json"); }
};

// With no file present, the first load writes the built-in text. The checks pin its exact size,
// the absence of a UTF-8 byte-order mark, and a single final newline. No backup is made, because
// nothing was replaced.
TEST_F(TtsDesign, WrittenDefaultIsTheCommittedFileByteForByte) {
    const auto config = load_tts_design_file(app);
    ASSERT_TRUE(config) << test::error_text(config);
    const std::string written = test::read_file(file());
    const std::string committed = test::read_file(kCommittedDefault);
    EXPECT_EQ(written, committed);
    EXPECT_EQ(written, std::string(builtin_tts_design_text()));
    EXPECT_EQ(written.size(), 10817u);
    EXPECT_FALSE(written.starts_with("\xEF\xBB\xBF"));
    EXPECT_TRUE(written.ends_with("}\n"));
    EXPECT_FALSE(written.ends_with("\n\n"));

    // The content: 7 categories, 25 voices, 5 suffixes, in order.
    EXPECT_EQ(config->description, "Qwen3-TTS 热门音色指令合集，全场景商用配音提示词，附带10秒适配人设试听台词");
    // The default holds 7 categories and 25 voices in total. Every instruct must end with the same
    // shared suffix, so edits to the default have to keep it.
    ASSERT_EQ(config->voice_list.size(), 7u);
    std::size_t voices = 0;
    for (const auto& c : config->voice_list) {
        voices += c.voices.size();
        for (const auto& v : c.voices) EXPECT_TRUE(v.instruct.ends_with("，自然呼吸感，无机械电子音，普通话标准")) << v.name;
    }
    EXPECT_EQ(voices, 25u);
    EXPECT_EQ(config->voice_list.front().voices.front().name, "温润古风公子音");
    EXPECT_EQ(config->voice_list.back().voices.back().sample_text, "春风轻轻吹过草地，小动物们都出来玩耍啦。");
    ASSERT_EQ(config->emotion_suffix.size(), 5u);
    EXPECT_EQ(config->emotion_suffix.front().tag, "愉悦向");
    EXPECT_EQ(config->emotion_suffix.back().text, "中气饱满，音调上扬，富有力量感");
    EXPECT_TRUE(backups().empty());
}

TEST_F(TtsDesign, SecondCallReadsTheFileAndWritesNothing) {
    ASSERT_TRUE(load_tts_design_file(app));
    const auto old_time = fs::file_time_type::clock::now() - 1h;
    fs::last_write_time(file(), old_time);
    const auto again = load_tts_design_file(app);
    ASSERT_TRUE(again);
    EXPECT_EQ(to_json(*again), default_answer());
    EXPECT_EQ(fs::last_write_time(file()), old_time);

    // It really is the file that answers.
    test::write_file(file(), R"({"voice_list":[{"voices":[{"name":"我的","instruct":"低沉"}]}]})");
    EXPECT_EQ(load_tts_design_file(app)->voice_list.at(0).voices.at(0).name, "我的");
}

// std::nullopt content means no file exists. The answer "default" means the built-in replaced the
// file. Empty or blank voice lists, a null sample_text, a repeated known key, a byte-order mark,
// invalid UTF-8 and non-JSON all fall back to the default. A usable file stays byte for byte as
// written; its unknown keys are dropped from the answer, and missing fields come back as "" or [].
TEST_F(TtsDesign, WhichFilesAreUsedAndWhichAreReplaced) {
    struct Case {
        std::string name;
        std::optional<std::string> content;  // nullopt: no file
        std::string answer;                  // "default", or the expected compact answer
    };
    const std::string usable_voice = R"({"name":"甲","instruct":"温柔","sample_text":"你好"})";
    const Case cases[] = {
        {"missing", std::nullopt, "default"},
        {"empty object", "{}", "default"},
        {"empty voice list", R"({"voice_list":[],"emotion_suffix":[{"tag":"t","text":"x"}]})", "default"},
        {"blank instructs and names",
         "{\"voice_list\":[{\"voices\":[{\"name\":\"a\",\"instruct\":\"  \"},{\"name\":\"b\",\"instruct\":\"\u3000\"},"
         "{\"name\":\"\u3000\",\"instruct\":\"x\"}]},{\"voices\":[]}]}",
         "default"},
        {"extra key dropped, file untouched",
         R"({"voice_list":[{"category":"c","icon":"i","voices":[{"name":"甲","instruct":"温柔","sample_text":"你好","x":{"y":[1]}}]}],"emotion_suffix":[]})",
         R"({"description":"","voice_list":[{"category":"c","description":"","voices":[)" + usable_voice +
             R"(]}],"emotion_suffix":[]})"},
        {"no emotion suffixes", R"({"voice_list":[{"voices":[)" + usable_voice + "]}]}",
         R"({"description":"","voice_list":[{"category":"","description":"","voices":[)" + usable_voice +
             R"(]}],"emotion_suffix":[]})"},
        {"sample_text null", R"({"voice_list":[{"voices":[{"name":"甲","instruct":"温柔","sample_text":null}]}]})",
         "default"},
        {"duplicate known key",
         R"({"voice_list":[{"voices":[{"name":"甲","name":"乙","instruct":"温柔"}]}]})", "default"},
        {"byte-order mark", "\xEF\xBB\xBF{\"voice_list\":[{\"voices\":[" + usable_voice + "]}]}", "default"},
        {"invalid UTF-8", "{\"description\":\"\xFF\",\"voice_list\":[{\"voices\":[" + usable_voice + "]}]}",
         "default"},
        {"category in array form", R"({"voice_list":[["c","d"],{"voices":[)" + usable_voice + "]}]}",
         R"({"description":"","voice_list":[{"category":"c","description":"d","voices":[]},{"category":"","description":"","voices":[)" +
             usable_voice + R"(]}],"emotion_suffix":[]})"},
        {"not JSON", "voice_list: []", "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty data folder, so backups and files from earlier cases
        // cannot affect the counts.
        fs::remove_all(app.data_dir);
        fs::create_directories(app.data_dir);
        if (c.content) test::write_file(file(), *c.content);

        const auto answer = load_tts_design_file(app);
        ASSERT_TRUE(answer) << test::error_text(answer);
        const bool is_default = c.answer == "default";
        EXPECT_EQ(to_json(*answer), is_default ? default_answer() : c.answer);

        const std::string now = test::read_file(file());
        if (is_default) {
            EXPECT_EQ(now, builtin_tts_design_text());
            // A file that was there is kept beside the new one.
            ASSERT_EQ(backups().size(), c.content ? 1u : 0u);
            if (c.content) {
                EXPECT_EQ(test::read_file(backups().front()), *c.content);
            }
        } else {
            EXPECT_EQ(now, *c.content);
            EXPECT_TRUE(backups().empty());
        }
    }
}

TEST_F(TtsDesign, AFolderInTheFilesPlaceIsKeptAsABackup) {
    // A directory sitting at the file's path is moved aside whole as the backup, with its
    // contents, and the default is written in its place.
    fs::create_directories(file() / "inside");
    const auto answer = load_tts_design_file(app);
    ASSERT_TRUE(answer) << test::error_text(answer);
    EXPECT_EQ(test::read_file(file()), builtin_tts_design_text());
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_TRUE(fs::is_directory(backups().front() / "inside"));
}

// CI runs as root, so permissions cannot make these fail; the file system's
// shape does.
TEST_F(TtsDesign, FailuresToWriteTheDefault) {
    fs::remove_all(app.data_dir);
    // Turning data_dir into a regular file makes the folder impossible to create. The error must
    // carry its prefix, and the file must be left as it was.
    test::write_file(app.data_dir, "data is a file");
    const auto no_folder = load_tts_design_file(app);
    ASSERT_FALSE(no_folder);
    EXPECT_TRUE(test::error_text(no_folder).starts_with("创建 data 目录失败：")) << test::error_text(no_folder);
    EXPECT_EQ(test::read_file(app.data_dir), "data is a file");

    // procfs takes no new files, not even from root.
    if (!fs::is_directory("/proc/self/fdinfo")) GTEST_SKIP() << "no /proc";
    app.data_dir = "/proc/self/fdinfo";
    // default_tts_design is called directly with a path inside procfs, where creating a file fails
    // even for root.
    const auto no_write = default_tts_design(tts_design_path(app));
    ASSERT_FALSE(no_write);
    EXPECT_TRUE(test::error_text(no_write).starts_with("写入默认 tts_design.json 失败："))
        << test::error_text(no_write);
}

TEST_F(TtsDesign, UsableNeedsANonBlankNameAndInstruct) {
    // Builds a config with one category holding one voice with the given name and instruct.
    const auto voice = [](std::string name, std::string instruct) {
        return TtsDesignConfig{"", {TtsDesignCategory{"", "", {TtsDesignVoice{std::move(name), std::move(instruct), ""}}}}, {}};
    };
    EXPECT_TRUE(is_usable_design(voice("a", "b")));
    // Names and instructs are judged after trimming: padding is accepted, but content made only of
    // U+3000, U+00A0 or ASCII whitespace counts as blank. An empty config is not usable.
    EXPECT_TRUE(is_usable_design(voice(" a ", "\u3000b")));
    EXPECT_FALSE(is_usable_design(voice("a", "\u3000 \n")));
    EXPECT_FALSE(is_usable_design(voice("\u00A0", "b")));
    EXPECT_FALSE(is_usable_design(TtsDesignConfig{}));
}

}  // namespace
}  // namespace tavro
