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
        SCOPED_TRACE(c.payload);
        auto decoded = decode_arg(json::parse(c.payload), "cmd", c.spec);
        if (c.error.empty()) {
            EXPECT_TRUE(decoded) << decoded.error();
        } else {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error(), "invalid args `" + std::string(c.spec.key) + "` for command `cmd`: " + c.error);
        }
    }
}

TEST(CommandArgs, DecodedValuesAndTheirOrder) {
    const std::vector<ArgSpec> specs = {arg("voiceIds", ArgKind::text_list), optional_arg("voiceNames", ArgKind::text_list),
                                        optional_arg("concurrency", ArgKind::count), arg("data", ArgKind::bytes),
                                        record_list_arg<DesignDraft, read_design_drafts>("drafts")};
    auto args = decode_args(
        json::parse(R"({"data":[1,2],"voiceIds":["v1"],"concurrency":3,
                        "drafts":[{"localId":"l","voiceId":"v","text":"t","audioPath":"p"}]})"),
        "batch", specs);
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(args->text_list(0), std::vector<std::string>{"v1"});
    EXPECT_FALSE(args->optional_text_list(1));
    EXPECT_EQ(args->optional_count(2), 3u);
    EXPECT_EQ(args->bytes(3), (std::vector<std::uint8_t>{1, 2}));
    const auto drafts = args->records<DesignDraft>(4);
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].audio_path, "p");

    // the first failing key in table order is the one reported
    auto both_bad = decode_args(json::parse(R"({"data":"x"})"), "batch", specs);
    ASSERT_FALSE(both_bad);
    EXPECT_EQ(both_bad.error(), "invalid args `voiceIds` for command `batch`: command batch missing required key voiceIds");

    // a record list the reader refuses reports the reader's own text
    auto bad_record = decode_arg(json::parse(R"({"drafts":[{"localId":"l"}]})"), "save_design_drafts",
                                 record_list_arg<DesignDraft, read_design_drafts>("drafts"));
    ASSERT_FALSE(bad_record);
    EXPECT_EQ(bad_record.error().rfind("invalid args `drafts` for command `save_design_drafts`: ", 0), 0u);
}

// The table's shape: unique names, and every row can run.
TEST(CommandTable, RowsAreWellFormed) {
    std::set<std::string_view> names;
    for (const CommandRow& row : command_table()) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_NE(static_cast<bool>(row.body), static_cast<bool>(row.deferred)) << row.name;
        if (row.deferred) {
            EXPECT_EQ(row.run, RunKind::sync) << row.name;
        }
        EXPECT_EQ(find_command(row.name), &row);
    }
    EXPECT_EQ(find_command("get_defaults "), nullptr);
}

}  // namespace
}  // namespace tavro
