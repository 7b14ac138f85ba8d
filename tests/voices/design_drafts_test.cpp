// Design drafts: the list file, staging audio copies and deleting them.

#include <gtest/gtest.h>

#include "core/records_json.hpp"
#include "support/test_support.hpp"
#include "voice_app_fixture.hpp"
#include "voices/design_drafts.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

class DesignDrafts : public test::VoiceAppTest {
protected:
    void SetUp() override {
        VoiceAppTest::SetUp();
        // The audio() paths point into this folder, and the tests write files there without
        // creating the parent first.
        fs::create_directories(app.state->output_dir / "voice_design");
    }
    fs::path list_file() const { return design_drafts_path(app); }
    fs::path audio(const std::string& name) const { return app.state->output_dir / "voice_design" / name; }
    fs::path staged(const std::string& name) const { return design_drafts_audio_dir(app) / name; }
    // These are the copies kept beside the list file under its own name; the load test expects
    // none or exactly one.
    std::vector<fs::path> backups() const { return backups_of("tts_design_drafts.json"); }
};

// Builds the compact JSON of one draft (fields in the order localId, voiceId, text, audioPath),
// the same form the load results are compared against.
std::string draft_json(const std::string& id, const std::string& voice, const fs::path& audio) {
    return to_json(DesignDraft{id, voice, "台词", audio.string()});
}

// Each case starts with no list and no backups, loads, then checks three things: the drafts
// returned, that the list file now holds exactly those drafts' text, and that a backup exists only
// when the whole content was refused.
TEST_F(DesignDrafts, LoadingKeepsUsableDraftsAndWritesThemBack) {
    const fs::path present = audio("a.wav");
    test::write_file(present, "RIFF");
    const fs::path folder = app.state->output_dir / "a-folder";
    fs::create_directories(folder);
    const fs::path gone = audio("gone.wav");

    struct Case {
        std::string name;
        std::optional<std::string> content;  // nullopt: no file
        std::string answer;                  // compact list
        bool backup = false;                 // the old file is kept beside
    };
    const std::string keep = draft_json("1-a", "甲", present);
    // A draft is dropped on its own when its audio path does not exist or its localId or voiceId
    // is blank after trimming (U+3000 counts as blank). audioPath is not trimmed, so a trailing
    // space makes it miss. A structural fault empties the list and keeps the old text as a backup:
    // a missing field, BOM, duplicate key, non-array or bad UTF-8.
    const Case cases[] = {
        {"no file", std::nullopt, "[]"},
        {"empty list", "[]", "[]"},
        {"deleted audio dropped", "[" + keep + "," + draft_json("2-b", "乙", gone) + "]", "[" + keep + "]"},
        {"a folder counts as existing", "[" + draft_json("3-c", "丙", folder) + "]",
         "[" + draft_json("3-c", "丙", folder) + "]"},
        {"blank voiceId dropped", "[" + draft_json("4-d", " \u3000", present) + "," + keep + "]", "[" + keep + "]"},
        {"blank localId dropped", "[" + draft_json(" ", "丁", present) + "]", "[]"},
        {"padded audioPath does not exist", "[" + draft_json("5-e", "戊", present.string() + " ") + "]", "[]"},
        {"array form read", R"([["1-a","甲","台词",")" + present.string() + R"("]])", "[" + keep + "]"},
        {"unknown keys ignored", R"([{"localId":"1-a","voiceId":"甲","text":"台词","audioPath":")" + present.string() +
                                     R"(","extra":[1]}])",
         "[" + keep + "]"},
        {"one draft without text empties the list",
         "[" + keep + R"(,{"localId":"x","voiceId":"y","audioPath":")" + present.string() + "\"}]", "[]", true},
        {"byte-order mark", "\xEF\xBB\xBF[" + keep + "]", "[]", true},
        {"duplicate key", R"([{"localId":"a","localId":"b","voiceId":"y","text":"t","audioPath":"p"}])", "[]", true},
        {"not a list", R"({"localId":"a"})", "[]", true},
        {"invalid UTF-8", "[\"\xFF\"]", "[]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all clears the list path whatever it was left as.
        fs::remove_all(app.data_dir / "tts_design_drafts.json");
        for (const auto& b : backups()) fs::remove(b);
        if (c.content) test::write_file(list_file(), *c.content);

        const auto drafts = load_design_drafts_file(app);
        EXPECT_EQ(to_json(drafts), c.answer);
        EXPECT_EQ(test::read_file(list_file()), design_drafts_file_text(drafts));
        // ASSERT stops the case before front() could be called on an empty vector.
        ASSERT_EQ(backups().size(), c.backup ? 1u : 0u);
        if (c.backup) {
            EXPECT_EQ(test::read_file(backups().front()), *c.content);
        }
    }
}

// A read error is not treated as bad content. The load returns empty, the folder stays in place,
// and no backup is made.
TEST_F(DesignDrafts, AListThatCannotBeReadIsNotReplaced) {
    fs::create_directories(list_file());  // reading a folder fails (EISDIR)
    EXPECT_TRUE(load_design_drafts_file(app).empty());
    EXPECT_TRUE(fs::is_directory(list_file()));
    EXPECT_TRUE(backups().empty());
}

// Writing does no trimming or existence checks. It pretty-prints with two-space indents and
// escapes newlines and quotes, and an empty list is written as just "[]".
TEST_F(DesignDrafts, SavingWritesTheListExactlyAsGiven) {
    ASSERT_TRUE(write_design_drafts(app, {}));
    EXPECT_EQ(test::read_file(list_file()), "[]");

    const std::vector<DesignDraft> drafts = {{" 1-a ", "男｜青年", "第一行\n\"引号\"", "/nowhere.wav"},
                                             {"2-b", "", "", ""}};
    ASSERT_TRUE(write_design_drafts(app, {drafts}));
    EXPECT_EQ(test::read_file(list_file()),
              "[\n  {\n    \"localId\": \" 1-a \",\n    \"voiceId\": \"男｜青年\",\n    \"text\": \"第一行\\n\\\"引号\\\"\",\n"
              "    \"audioPath\": \"/nowhere.wav\"\n  },\n  {\n    \"localId\": \"2-b\",\n    \"voiceId\": \"\",\n"
              "    \"text\": \"\",\n    \"audioPath\": \"\"\n  }\n]");

    // Turning the data directory into a plain file makes creating it fail. The error carries a
    // fixed prefix followed by the cause.
    fs::remove_all(app.data_dir);
    test::write_file(app.data_dir, "data is a file");
    const auto failed = write_design_drafts(app, {drafts});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(test::error_text(failed).starts_with("创建 data 目录失败：")) << test::error_text(failed);
}

// Each id is trimmed first. Dots, inner spaces, non-ASCII characters and slashes are then refused
// as invalid, and an id that is blank after trimming gets its own error. An accepted id names the
// copy <id>.wav.
TEST_F(DesignDrafts, LocalIdRule) {
    const fs::path source = audio("design.wav");
    test::write_file(source, "RIFF-audio");
    const struct {
        std::string id;
        std::string outcome;  // the copy's file name, or the error
    } cases[] = {
        {" ab-1_Z ", "ab-1_Z.wav"},
        {"1718000000000-k3x9a1", "1718000000000-k3x9a1.wav"},
        {"a.b", "localId 非法"},
        {"a b", "localId 非法"},
        {"中", "localId 非法"},
        {"../x", "localId 非法"},
        {"", "localId 为空"},
        {" \u3000", "localId 为空"},
    };
    for (const auto& c : cases) {
        const auto result = persist_design_draft_file(app, {.audio_path = source.string(), .local_id = c.id});
        // On success the copy's file name is compared; on failure the error text is compared.
        EXPECT_EQ(result ? fs::path(*result).filename().string() : test::error_text(result), c.outcome) << c.id;
    }
    // Only the two accepted ids left files.
    std::size_t files = 0;
    // Only regular files are counted, so each accepted id must have left exactly one copy.
    for (const auto& e : fs::directory_iterator(design_drafts_audio_dir(app))) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);
}

TEST_F(DesignDrafts, StagingCopiesAndReplaces) {
    const fs::path first = audio("first.wav");
    const fs::path second = audio("second.wav");
    test::write_file(first, "first audio");
    test::write_file(second, "second audio");

    // The source path is trimmed of the leading spaces and the trailing newline before use. The
    // copy lands at staged("id-1.wav").
    const auto copy = persist_design_draft_file(app, {.audio_path = "  " + first.string() + "\n", .local_id = "id-1"});
    ASSERT_TRUE(copy) << test::error_text(copy);
    EXPECT_EQ(fs::path(*copy), staged("id-1.wav"));
    EXPECT_EQ(test::read_file(*copy), "first audio");
    EXPECT_TRUE(fs::exists(first));  // the source stays

    // Staging the same id again overwrites the earlier copy with the new source's bytes.
    ASSERT_TRUE(persist_design_draft_file(app, {.audio_path = second.string(), .local_id = "id-1"}));
    EXPECT_EQ(test::read_file(staged("id-1.wav")), "second audio");

    // The source is checked before the id.
    EXPECT_EQ(test::error_text(
                  persist_design_draft_file(app, {.audio_path = audio("missing.wav").string(), .local_id = "a.b"})),
              "暂存音频不存在");

    const auto folder_source =
        persist_design_draft_file(app, {.audio_path = app.state->output_dir.string(), .local_id = "id-2"});
    ASSERT_FALSE(folder_source);
    EXPECT_EQ(test::error_text(folder_source), "复制暂存音频失败：不是普通文件（文件夹），未读取");
    // a device is refused unread: /dev/zero as a draft once took 6 GB
    EXPECT_EQ(test::error_text(persist_design_draft_file(app, {.audio_path = "/dev/zero", .local_id = "id-2"})),
              "复制暂存音频失败：不是普通文件（设备），未读取");
    EXPECT_FALSE(fs::exists(staged("id-2.wav")));

    fs::remove_all(design_drafts_audio_dir(app));
    // A plain file sitting where the staging folder should be makes folder creation fail, and the
    // error keeps its prefix.
    test::write_file(design_drafts_audio_dir(app), "a file in the folder's place");
    const auto no_folder = persist_design_draft_file(app, {.audio_path = first.string(), .local_id = "id-3"});
    ASSERT_FALSE(no_folder);
    EXPECT_TRUE(test::error_text(no_folder).starts_with("创建暂存音频目录失败：")) << test::error_text(no_folder);
}

// Removal trims the argument and resolves ".." lexically. It deletes only paths that fall strictly
// inside the drafts folder, comparing folder names case-sensitively. A symlink is unlinked without
// touching its target.
TEST_F(DesignDrafts, RemovingDeletesOnlyCopiesInsideTheDraftsFolder) {
    const fs::path drafts = design_drafts_audio_dir(app);
    fs::create_directories(drafts / "sub");
    const fs::path outside = dir.path() / "secret.txt";
    const fs::path designed = audio("design.wav");
    const fs::path look_alike = dir.path() / "elsewhere" / "voice_design_drafts" / "x.wav";
    const fs::path other_case = app.state->output_dir / "Voice_Design_Drafts" / "x.wav";
    const fs::path link = drafts / "link.wav";

    struct Case {
        std::string name;
        std::string argument;
        fs::path watched;  // the file that must (or must not) go
        bool deleted;
    };
    const Case cases[] = {
        {"a copy in the folder", " " + (drafts / "a.wav").string() + " ", drafts / "a.wav", true},
        {"through a sub-folder and back", (drafts / "sub" / ".." / "b.wav").string(), drafts / "b.wav", true},
        {"the designed file in voice_design", designed.string(), designed, false},
        {"a folder of another case", other_case.string(), other_case, false},
        {"a folder of that name elsewhere", look_alike.string(), look_alike, false},
        {"'..' out of the folder", (drafts / ".." / ".." / ".." / "secret.txt").string(), outside, false},
        {"a symlink pointing outside is unlinked", link.string(), link, true},
        {"the folder itself", drafts.string(), drafts, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All files are recreated on every pass, because an earlier case may have deleted one.
        for (const fs::path& p : {drafts / "a.wav", drafts / "b.wav", outside, designed, look_alike, other_case}) {
            fs::create_directories(p.parent_path());
            test::write_file(p, "bytes");
        }
        fs::remove(link);
        // The link is remade each pass and always points at the outside file, which must survive
        // the unlink.
        fs::create_symlink(outside, link);

        remove_design_draft_file(app, {c.argument});
        // symlink_status does not follow links, so the link's own presence is what gets checked.
        EXPECT_EQ(!fs::exists(fs::symlink_status(c.watched)), c.deleted);
        EXPECT_TRUE(fs::exists(outside));  // never followed out of the folder
    }

    // Nothing there, or nothing at all: no error, nothing happens.
    remove_design_draft_file(app, {(drafts / "missing.wav").string()});
    remove_design_draft_file(app, {""});
    EXPECT_TRUE(fs::is_directory(drafts));
}

}  // namespace
}  // namespace tavro
