/*
 * Tests command argument decoding and the command table. decode_arg checks one JSON key against an
 * ArgSpec (key, kind, optional flag and record reader) and prefixes any failure with the key and
 * the command name. args_of and field build the spec list together with a take() that moves
 * decoded values into a struct. The table tests check that each CommandRow has exactly one body
 * and a unique name found by find_command. They also check that the table agrees with a fixed list
 * of 49 commands in run kind, state use, argument order and interruption.
 */
#include "dispatch/command_args.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/record_readers.hpp"
#include "dispatch/command_table.hpp"

namespace tavro {
namespace {

using nlohmann::json;

// The kinds that the table test's commands do not reach, decoded directly.
TEST(CommandArgs, EveryKindAndOptionalForm) {
    struct Case {
        ArgSpec spec;
        std::string payload;
        std::string error;  // empty: accepted
    };
    // The rows set each kind's rules: number takes integers and fractions but not strings, count
    // refuses fractions, and boolean refuses 1 and "true". Bytes takes an array of integers 0 to
    // 255 but not a base64 string, optional keys accept both absence and null, and a record list
    // ignores unknown members such as extra. The escaped text row shows how a rejected string is
    // quoted in the message.
    const std::vector<Case> cases = {
        {arg("speed", ArgKind::number), R"({"speed":1})", ""},
        {arg("speed", ArgKind::number), R"({"speed":0.85})", ""},
        {arg("speed", ArgKind::number), R"({"speed":"1"})", R"(invalid type: string "1", expected f64)"},
        {arg("overwrite", ArgKind::boolean), R"({"overwrite":false})", ""},
        {arg("overwrite", ArgKind::boolean), R"({"overwrite":"true"})", R"(invalid type: string "true", expected a boolean)"},
        {arg("overwrite", ArgKind::boolean), R"({"overwrite":1})", "invalid type: integer `1`, expected a boolean"},
        {arg("folders", ArgKind::text_list), R"({"folders":["a","b"]})", ""},
        {arg("folders", ArgKind::text_list), R"({"folders":"a"})", R"(invalid type: string "a", expected a sequence)"},
        {arg("folders", ArgKind::text_list), R"({"folders":["a",1]})", "invalid type: integer `1`, expected a string"},
        {optional_arg("voiceNames", ArgKind::text_list), R"({"voiceNames":null})", ""},
        {optional_arg("voiceNames", ArgKind::text_list), R"({"voiceNames":"x"})", R"(invalid type: string "x", expected a sequence)"},
        {optional_arg("endpoint", ArgKind::text), "{}", ""},
        {optional_arg("endpoint", ArgKind::text), R"({"endpoint":null})", ""},
        {optional_arg("endpoint", ArgKind::text), R"({"endpoint":7})", "invalid type: integer `7`, expected a string"},
        {optional_arg("asyncMode", ArgKind::boolean), "{}", ""},
        {optional_arg("concurrency", ArgKind::count), R"({"concurrency":null})", ""},
        {optional_arg("concurrency", ArgKind::count), R"({"concurrency":2.5})", "invalid type: floating point `2.5`, expected u32"},
        {arg("data", ArgKind::bytes), R"({"data":[0,82,255]})", ""},
        {arg("data", ArgKind::bytes), R"({"data":[256]})", "invalid value: integer `256`, expected u8"},
        {arg("data", ArgKind::bytes), R"({"data":[-1]})", "invalid value: integer `-1`, expected u8"},
        {arg("data", ArgKind::bytes), R"({"data":[1.5]})", "invalid type: floating point `1.5`, expected u8"},
        {arg("data", ArgKind::bytes), R"({"data":"UklGRg=="})", R"(invalid type: string "UklGRg==", expected a sequence)"},
        {arg("text", ArgKind::text), "{\"text\":\"a\\\"b\\n\\u0001\"}", "", },
        {arg("text", ArgKind::count), "{\"text\":\"a\\\"b\\n\\u0001\"}", R"(invalid type: string "a\"b\n\u{1}", expected u32)"},
        {record_list_arg<DesignDraft, read_design_drafts>("drafts"),
         R"({"drafts":[{"localId":"l","voiceId":"v","text":"t","audioPath":"p","extra":1}]})", ""},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags every failure in this iteration with its payload, since several rows
        // share a key.
        SCOPED_TRACE(c.payload);
        auto decoded = decode_arg(json::parse(c.payload), "cmd", c.spec);
        if (c.error.empty()) {
            // Printing decoded.error() shows why a row meant to be accepted was refused.
            EXPECT_TRUE(decoded) << decoded.error();
        } else {
            ASSERT_FALSE(decoded);
            // Every rejection gets the same prefix naming the key and the command, so the rows
            // store only the part after it.
            EXPECT_EQ(decoded.error(), "invalid args `" + std::string(c.spec.key) + "` for command `cmd`: " + c.error);
        }
    }
}

// A struct with one member of every decoded type, for the test below.
struct BatchArgs {
    std::vector<std::string> voice_ids;
    // Optional members end as nullopt when their key is missing or null.
    std::optional<std::vector<std::string>> voice_names;
    std::optional<std::uint32_t> concurrency;
    std::vector<std::uint8_t> data;
    std::vector<DesignDraft> drafts;
};

TEST(CommandArgs, DecodedValuesAndTheirOrder) {
    // field derives each spec from the member type: vector<string> gives text_list, optional makes
    // it optional, uint32 gives count and vector<uint8_t> gives bytes. record_field adds the
    // reader for a record list.
    const auto fields = args_of(field("voiceIds", &BatchArgs::voice_ids), field("voiceNames", &BatchArgs::voice_names),
                                field("concurrency", &BatchArgs::concurrency), field("data", &BatchArgs::data),
                                record_field<read_design_drafts>("drafts", &BatchArgs::drafts));
    // specs() gives the specs in the order the fields were listed, which is also the decoding
    // order.
    const std::vector<ArgSpec> specs = fields.specs();
    const std::vector<ArgSpec> expected = {arg("voiceIds", ArgKind::text_list), optional_arg("voiceNames", ArgKind::text_list),
                                           optional_arg("concurrency", ArgKind::count), arg("data", ArgKind::bytes),
                                           record_list_arg<DesignDraft, read_design_drafts>("drafts")};
    // Each part of a spec must match, reader included, at the same position.
    ASSERT_EQ(specs.size(), expected.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        EXPECT_EQ(specs[i].key, expected[i].key);
        EXPECT_EQ(specs[i].kind, expected[i].kind) << specs[i].key;
        EXPECT_EQ(specs[i].optional, expected[i].optional) << specs[i].key;
        EXPECT_EQ(specs[i].reader, expected[i].reader) << specs[i].key;
    }

    // The keys arrive in a different order from the specs and voiceNames is absent: decoding goes
    // by key, not by position.
    auto decoded = decode_args(
        json::parse(R"({"data":[1,2],"voiceIds":["v1"],"concurrency":3,
                        "drafts":[{"localId":"l","voiceId":"v","text":"t","audioPath":"p"}]})"),
        "batch", specs);
    ASSERT_TRUE(decoded) << decoded.error();
    // take moves each decoded value, in spec order, into its member.
    const BatchArgs args = fields.take(*decoded);
    EXPECT_EQ(args.voice_ids, std::vector<std::string>{"v1"});
    EXPECT_FALSE(args.voice_names);
    EXPECT_EQ(args.concurrency, 3u);
    EXPECT_EQ(args.data, (std::vector<std::uint8_t>{1, 2}));
    ASSERT_EQ(args.drafts.size(), 1u);
    EXPECT_EQ(args.drafts[0].audio_path, "p");

    // the first failing key in table order is the one reported
    auto both_bad = decode_args(json::parse(R"({"data":"x"})"), "batch", specs);
    ASSERT_FALSE(both_bad);
    // voiceIds comes first in the specs and is missing, so it is the one reported even though data
    // is also wrong; the missing-key text repeats the command and the key.
    EXPECT_EQ(both_bad.error(), "invalid args `voiceIds` for command `batch`: command batch missing required key voiceIds");

    // a record list the reader refuses reports the reader's own text
    auto bad_record = decode_arg(json::parse(R"({"drafts":[{"localId":"l"}]})"), "save_design_drafts",
                                 record_list_arg<DesignDraft, read_design_drafts>("drafts"));
    ASSERT_FALSE(bad_record);
    // rfind from position 0 only checks that the text starts with the prefix.
    EXPECT_EQ(bad_record.error().rfind("invalid args `drafts` for command `save_design_drafts`: ", 0), 0u);
}

// The table's shape: unique names, and every row can run.
TEST(CommandTable, RowsAreWellFormed) {
    std::set<std::string_view> names;
    // Exactly one of body, deferred and check is set; check is set exactly for blocking_thread
    // rows, and deferred rows must run as caller.
    for (const CommandRow& row : command_table()) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        // Each callable adds 0 or 1, so the sum counts how many are set.
        const int bodies = static_cast<int>(static_cast<bool>(row.body)) + static_cast<bool>(row.deferred) +
                           static_cast<bool>(row.check);
        EXPECT_EQ(bodies, 1) << row.name;
        EXPECT_EQ(static_cast<bool>(row.check), row.run == RunKind::blocking_thread) << row.name;
        if (row.deferred) {
            EXPECT_EQ(row.run, RunKind::caller) << row.name;
        }
        // find_command returns the address of the table's own row and matches names exactly: a
        // trailing space finds nothing.
        EXPECT_EQ(find_command(row.name), &row);
    }
    EXPECT_EQ(find_command("get_defaults "), nullptr);
}

// The program's 49 commands: how each runs, whether it takes the shared state,
// its arguments in decoding order, and what an interrupted body answers. A
// command that is in the table must be exactly this; one that is not yet there
// stays unknown, and nothing else may be there.
TEST(CommandTable, RowsMatchTheCommandList) {
    using K = ArgKind;
    using R = RunKind;
    // One expected row: run kind, whether the handler takes the shared state, argument specs in
    // decoding order, and interruption. Interruption defaults to Task and is checked only for
    // blocking_thread and own_thread rows.
    struct Expected {
        std::string_view name;
        RunKind run;
        bool state;
        std::vector<ArgSpec> args;
        Interruption interruption = Interruption::Task;
    };
    // opt is a short alias for optional_arg, used in the rows below.
    const auto opt = optional_arg;
    // Only the text import (Import) and the ASR and OCR batch starts (Bare) are own_thread, and
    // every blocking_thread row keeps the default Task.
    const std::vector<Expected> commands = {
        {"get_defaults", R::pool, true, {}},
        {"save_service_base", R::pool, true, {arg("base", K::text)}},
        {"save_async_concurrency", R::pool, true, {arg("concurrency", K::count)}},
        {"ffmpeg_status", R::pool, false, {}},
        {"download_ffmpeg", R::caller, false, {}},
        {"cancel_ffmpeg_download", R::caller, false, {}},
        {"copy_file_to", R::pool, false, {arg("src", K::text), arg("dest", K::text)}},
        {"reveal_in_explorer", R::pool, false, {arg("path", K::text)}},
        {"pick_text_file", R::caller, false, {}},
        {"pick_audio_file", R::caller, false, {}},
        {"pick_save_path", R::caller, false, {arg("defaultName", K::text)}},
        {"pick_asr_folder", R::caller, false, {}},
        {"pick_ocr_folder", R::caller, false, {}},
        {"import_text_file", R::own_thread, false, {arg("path", K::text)}, Interruption::Import},
        {"prepare_tasks", R::blocking_thread, true,
         {arg("text", K::text), arg("voiceId", K::text), arg("speed", K::number), opt("sourceName", K::text)}},
        {"start_generate", R::blocking_thread, true,
         {arg("batchId", K::text), opt("endpoint", K::text), opt("asyncMode", K::boolean), opt("concurrency", K::count)}},
        {"cancel_generate", R::caller, true, {}},
        {"force_stop_generate", R::caller, true, {}},
        {"list_latest_batch", R::blocking_thread, true, {opt("endpoint", K::text)}},
        {"clear_batches", R::pool, true, {}},
        {"load_voices", R::blocking_thread, true, {opt("endpoint", K::text)}},
        {"save_voice_alias", R::pool, false, {arg("voiceId", K::text), arg("name", K::text)}},
        {"delete_voice", R::blocking_thread, true, {arg("voiceId", K::text), opt("endpoint", K::text)}},
        {"get_preview_text", R::pool, true, {}},
        {"save_preview_text", R::pool, true, {arg("text", K::text)}},
        {"preview_voice", R::blocking_thread, true,
         {arg("voiceId", K::text), opt("endpoint", K::text), opt("forceRefresh", K::boolean)}},
        {"synthesize_test", R::blocking_thread, true,
         {arg("voiceId", K::text), arg("text", K::text), opt("speed", K::number), opt("endpoint", K::text)}},
        {"batch_preview_voices", R::blocking_thread, true,
         {arg("voiceIds", K::text_list), opt("voiceNames", K::text_list), opt("endpoint", K::text),
          opt("forceRefresh", K::boolean), opt("concurrency", K::count)}},
        {"load_tts_design", R::pool, false, {}},
        {"design_voice", R::blocking_thread, true,
         {arg("text", K::text), arg("instruct", K::text), opt("speed", K::number), opt("endpoint", K::text)}},
        {"load_design_drafts", R::pool, false, {}},
        {"save_design_drafts", R::pool, false, {record_list_arg<DesignDraft, read_design_drafts>("drafts")}},
        {"persist_design_draft_audio", R::pool, true, {arg("audioPath", K::text), arg("localId", K::text)}},
        {"remove_design_draft_audio", R::pool, false, {arg("audioPath", K::text)}},
        {"prepare_clone_reference", R::blocking_thread, true, {arg("audioPath", K::text), opt("asrEndpoint", K::text)}},
        {"train_voice", R::blocking_thread, true,
         {arg("voiceId", K::text), arg("promptText", K::text), arg("audioPath", K::text), opt("endpoint", K::text),
          opt("displayName", K::text)}},
        {"save_clone_recording", R::pool, true, {arg("data", K::bytes), opt("extension", K::text)}},
        {"list_clone_devices", R::pool, false, {}},
        {"clone_start_monitor", R::pool, true, {arg("deviceId", K::text), arg("deviceKind", K::text)}},
        {"clone_stop_monitor", R::pool, true, {}},
        {"clone_start_record", R::pool, true,
         {arg("deviceId", K::text), arg("deviceName", K::text), arg("deviceKind", K::text)}},
        {"clone_stop_record", R::pool, true, {}},
        {"clone_recorder_status", R::caller, true, {}},
        {"scan_asr_folders", R::pool, false,
         {arg("folders", K::text_list), arg("overwrite", K::boolean), arg("exportTxt", K::boolean),
          arg("exportSrt", K::boolean)}},
        {"start_asr_batch", R::own_thread, true,
         {record_list_arg<SubtitleFileItem, read_subtitle_file_items>("files"), arg("endpoint", K::text),
          arg("language", K::text), arg("maxSegmentChars", K::count), arg("overwrite", K::boolean),
          arg("exportTxt", K::boolean), arg("exportSrt", K::boolean)},
         Interruption::Bare},
        {"cancel_asr", R::caller, true, {}},
        {"scan_ocr_folders", R::pool, false,
         {arg("folders", K::text_list), arg("overwrite", K::boolean), arg("exportMd", K::boolean),
          arg("exportWord", K::boolean)}},
        {"start_ocr_batch", R::own_thread, true,
         {record_list_arg<OcrFileItem, read_ocr_file_items>("files"), arg("endpoint", K::text),
          arg("filterImgtags", K::boolean), arg("maxNewTokens", K::count), arg("overwrite", K::boolean),
          arg("exportMd", K::boolean), arg("exportWord", K::boolean), arg("exportMergeWord", K::boolean)},
         Interruption::Bare},
        {"cancel_ocr", R::caller, true, {}},
    };
    // Counting the list keeps a row from dropping out of it unnoticed.
    ASSERT_EQ(commands.size(), 49u);

    std::set<std::string_view> known;
    for (const Expected& want : commands) {
        known.insert(want.name);
        const CommandRow* row = find_command(want.name);
        if (row == nullptr) continue;  // not wired yet: answered "Command … not found"
        SCOPED_TRACE(want.name);
        // From here on, every field of a row that is in the table must agree with the list.
        EXPECT_EQ(row->run, want.run);
        EXPECT_EQ(row->needs_state, want.state);
        // ASSERT stops at a length mismatch, so the index loop never reads past the row's args.
        ASSERT_EQ(row->args.size(), want.args.size());
        for (std::size_t i = 0; i < want.args.size(); ++i) {
            EXPECT_EQ(row->args[i].key, want.args[i].key) << i;
            EXPECT_EQ(row->args[i].kind, want.args[i].kind) << want.args[i].key;
            EXPECT_EQ(row->args[i].optional, want.args[i].optional) << want.args[i].key;
            // A reader must be present exactly for record_list args.
            EXPECT_EQ(row->args[i].reader != nullptr, want.args[i].kind == K::record_list) << want.args[i].key;
        }
        // Interruption is compared only for the two threaded run kinds; the values in other rows
        // are not checked.
        if (want.run == R::blocking_thread || want.run == R::own_thread) {
            EXPECT_EQ(row->interruption, want.interruption);
        }
    }
    // The reverse pass catches table rows that are not on the list, so the table can only be a
    // subset of it.
    for (const CommandRow& row : command_table()) EXPECT_TRUE(known.contains(row.name)) << row.name;
}

}  // namespace
}  // namespace tavro
