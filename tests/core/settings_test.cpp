/*
 * Tests the settings commands: normalising the service base, parsing and saving the async
 * concurrency, building the defaults JSON, and the error texts for engine failures, bad UTF-8 and
 * a poisoned lock. The table tests call the pure functions directly. The SettingsTest fixture
 * opens a real database in a temporary folder, applies the schema and wraps the database in a
 * PoisonableMutex, so each command works on real app_settings rows. The stored and store helpers
 * take the lock themselves and release it when they return.
 */
#include "core/settings.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "support/test_support.hpp"

namespace tavro {
namespace {

// The error text of a failed command, or a marker when it succeeded.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
    // Lets one EXPECT_EQ cover both outcomes: an unexpected success shows up as a mismatch against
    // the marker instead of calling error() on a value.
    return result ? std::string("<succeeded>") : result.error();
}

TEST(NormalizeServiceBase, Table) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"  http://127.0.0.1:1203/v1/tts/  ", "http://127.0.0.1:1203"},
        {"HTTP://127.0.0.1:1203/TTS/DESIGN", "HTTP://127.0.0.1:1203"},
        {"http://127.0.0.1:1203/tts/voices", "http://127.0.0.1:1203/tts"},  // one suffix only
        {"http://127.0.0.1:1203/tts/tts", "http://127.0.0.1:1203/tts"},
        {"http://127.0.0.1:1203/ocr", "http://127.0.0.1:1203/ocr"},
        {"http://127.0.0.1:1203/xtts", "http://127.0.0.1:1203/xtts"},
        {"http://host:9/v1/tts/voices", "http://host:9"},
        {"http://host:9/V1/ASR", "http://host:9"},
        {"http://host:9/tts/clone/", "http://host:9"},
        {"http://host:9/Voices", "http://host:9"},
        {"http://host:9//asr", "http://host:9"},  // slashes removed again after the suffix
        {"\u3000\u00a0http://host:9/tts\u2028", "http://host:9"},  // Unicode White_Space
        {"http://host:9", "http://host:9"},
        {"", "http://127.0.0.1:1203"},
        {"   ", "http://127.0.0.1:1203"},
        {"///", "http://127.0.0.1:1203"},
        {"/tts", "http://127.0.0.1:1203"},
        {"/tts//", "http://127.0.0.1:1203"},
        {"//v1/tts/", "http://127.0.0.1:1203"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_service_base(c.input), c.expected) << "input: [" << c.input << "]";
}

// Parsing trims Unicode white space, allows one leading plus and decimal digits only, then clamps
// to 1..10. Anything it cannot read gives 5. At the u64 edge, 18446744073709551615 parses and
// clamps to 10, while one more overflows the parse and falls back to 5.
TEST(ParseAsyncConcurrency, Table) {
    const struct {
        std::string stored;
        std::uint32_t expected;
    } cases[] = {
        {"+7 ", 7}, {" +7", 7}, {"\u30007\u3000", 7}, {"07", 7}, {"7", 7}, {"10", 10}, {"1", 1},
        {"12", 10}, {"0", 1}, {"000", 1}, {"18446744073709551615", 10},  // u64 max: clamped
        {"-3", 5}, {"-0", 5}, {"7.5", 5}, {"abc", 5}, {"", 5}, {"   ", 5}, {"+", 5}, {"-", 5},
        {"++7", 5}, {"7 7", 5}, {"0x7", 5}, {"18446744073709551616", 5},  // 2^64 overflows
    };
    for (const auto& c : cases) EXPECT_EQ(parse_async_concurrency(c.stored), c.expected) << "stored: [" << c.stored << "]";
}

class SettingsTest : public ::testing::Test {
protected:
    // The assertions stop the test before its body when the database cannot be opened or the
    // schema fails, since every test reads app_settings.
    void SetUp() override {
        auto db = Database::open(dir_ / "tavrotts_tasks.db");
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(db->apply_schema().has_value());
        app_.state = std::make_shared<AppState>();
        // The database is moved into the mutex, so from here on the fixture and the commands reach
        // it only through lock().
        app_.state->db = std::make_shared<PoisonableMutex<Database>>(std::move(*db));
    }

    // Returns the raw row text, or nullopt when no row exists; a failed read is recorded as a test
    // failure and also returns nullopt.
    std::optional<std::string> stored(std::string_view key) {
        auto db = app_.state->db->lock();
        auto value = get_setting(**db, key);
        EXPECT_TRUE(value.has_value());
        return value ? *value : std::nullopt;
    }

    // Writes the text as given, without normalising, so tests can plant rows that the save
    // commands would never write.
    void store(std::string_view key, std::string_view value) {
        auto db = app_.state->db->lock();
        ASSERT_TRUE(put_setting(**db, key, value).has_value());
    }

    // Declared before app_, so app_ and its database are destroyed before the temporary folder is
    // removed.
    test::TempDir dir_;
    AppHandle app_;
};

TEST_F(SettingsTest, SaveServiceBaseStoresAndAnswersTheNormalisedText) {
    // The answer and the stored row are both the normalised text, not the input.
    EXPECT_EQ(save_service_base(app_, {"  http://127.0.0.1:1203/v1/tts/  "}).value(), "http://127.0.0.1:1203");
    EXPECT_EQ(stored("service_base"), "http://127.0.0.1:1203");
    // a second save replaces the row
    EXPECT_EQ(save_service_base(app_, {"http://10.0.0.2:8000/ocr"}).value(), "http://10.0.0.2:8000/ocr");
    EXPECT_EQ(stored("service_base"), "http://10.0.0.2:8000/ocr");
}

TEST_F(SettingsTest, SaveAsyncConcurrencyClampsAndStoresDecimalText) {
    const struct {
        std::uint32_t given, answered;
        const char* text;
    } cases[] = {{0, 1, "1"}, {25, 10, "10"}, {7, 7, "7"}, {4294967295u, 10, "10"}};
    for (const auto& c : cases) {
        EXPECT_EQ(save_async_concurrency(app_, {c.given}).value(), c.answered);
        EXPECT_EQ(stored("async_concurrency"), c.text);
    }
}

TEST_F(SettingsTest, GetDefaultsOnAnEmptyDatabase) {
    // With no rows, the base is the default and each endpoint is the base plus its route; keys
    // come out in sorted order, and asyncConcurrency is a JSON number.
    EXPECT_EQ(get_defaults(app_).value(),
              R"({"asrEndpoint":"http://127.0.0.1:1203/asr","asyncConcurrency":5,)"
              R"("serviceBase":"http://127.0.0.1:1203","ttsDesignEndpoint":"http://127.0.0.1:1203/tts/design",)"
              R"("ttsEndpoint":"http://127.0.0.1:1203/tts","voicesEndpoint":"http://127.0.0.1:1203/voices"})");
}

// What a command uses when the page gives no endpoint (tests point the
// handle at their fakes instead).
TEST(DefaultService, EveryRouteIsOnTheLocalServicePort) {
    const AppHandle app;
    const struct {
        std::string_view route;
        std::string endpoint;
    } cases[] = {
        {service_route::tts, "http://127.0.0.1:1203/tts"},
        {service_route::voices, "http://127.0.0.1:1203/voices"},
        {service_route::design, "http://127.0.0.1:1203/tts/design"},
        {service_route::asr, "http://127.0.0.1:1203/asr"},
    };
    for (const auto& c : cases) EXPECT_EQ(app.default_endpoint(c.route), c.endpoint);
}

// Normalising happens on read only, so each stored row keeps its text. The lowercase addresses on
// port 50001 are replaced by the default base, while the upper-case form is kept and then feeds
// every endpoint.
TEST_F(SettingsTest, GetDefaultsNormalisesTheStoredBaseAndDropsLegacyAddresses) {
    const struct {
        const char* stored;
        const char* base;
    } cases[] = {
        {"http://localhost:50001/", "http://127.0.0.1:1203"},
        {"http://127.0.0.1:50001/tts", "http://127.0.0.1:1203"},
        {"HTTP://LOCALHOST:50001", "HTTP://LOCALHOST:50001"},  // byte-for-byte comparison
        {"http://10.0.0.2:8000/v1/asr", "http://10.0.0.2:8000"},
        {"   ", "http://127.0.0.1:1203"},
    };
    for (const auto& c : cases) {
        store("service_base", c.stored);
        auto defaults = build_defaults(*app_.state);
        ASSERT_TRUE(defaults.has_value());
        EXPECT_EQ(defaults->service_base, c.base) << c.stored;
        EXPECT_EQ(stored("service_base"), c.stored);  // the row is left as it was
    }
    store("service_base", "HTTP://LOCALHOST:50001");
    store("async_concurrency", " +7 ");
    EXPECT_EQ(get_defaults(app_).value(),
              R"({"asrEndpoint":"HTTP://LOCALHOST:50001/asr","asyncConcurrency":7,)"
              R"("serviceBase":"HTTP://LOCALHOST:50001","ttsDesignEndpoint":"HTTP://LOCALHOST:50001/tts/design",)"
              R"("ttsEndpoint":"HTTP://LOCALHOST:50001/tts","voicesEndpoint":"HTTP://LOCALHOST:50001/voices"})");
}

TEST_F(SettingsTest, LoadAsyncConcurrencyReadsTheRow) {
    // The loader works on an already locked Database, so this test holds one guard for its whole
    // body instead of using the fixture helpers.
    auto db = app_.state->db->lock();
    EXPECT_EQ(load_async_concurrency(**db).value(), 5u);  // no row
    ASSERT_TRUE(put_setting(**db, "async_concurrency", "12").has_value());
    EXPECT_EQ(load_async_concurrency(**db).value(), 10u);
}

TEST_F(SettingsTest, ARowThatIsNotUtf8FailsInsteadOfCrashing) {
    // A 0xFF byte cannot appear in UTF-8, so reading the row fails with a text that names the key.
    store("service_base", "http://h\xff");
    EXPECT_EQ(error_of(get_defaults(app_)), "setting service_base is not valid UTF-8 text");
}

TEST_F(SettingsTest, EngineErrorsAnswerTheEngineText) {
    // Dropping the table makes every command fail inside the engine; the read and both writes pass
    // its message through unchanged.
    ASSERT_TRUE((*app_.state->db->lock())->exec("DROP TABLE app_settings").has_value());
    EXPECT_EQ(error_of(get_defaults(app_)), "no such table: app_settings");
    EXPECT_EQ(error_of(save_service_base(app_, {"http://h"})), "no such table: app_settings");
    EXPECT_EQ(error_of(save_async_concurrency(app_, {3})), "no such table: app_settings");
}

// An exception leaving the guard's scope poisons the mutex. Afterwards each command answers the
// same fixed text, even though the row written first is still in the database.
TEST_F(SettingsTest, AThrowingHolderPoisonsTheLockForEveryCommand) {
    store("service_base", "http://kept");
    EXPECT_THROW(
        {
            auto guard = app_.state->db->lock();
            ASSERT_TRUE(guard.has_value());
            throw std::runtime_error("holder failed");
        },
        std::runtime_error);
    EXPECT_TRUE(app_.state->db->is_poisoned());
    EXPECT_EQ(error_of(get_defaults(app_)), "poisoned lock: another task failed inside");
    EXPECT_EQ(error_of(save_service_base(app_, {"http://new"})), "poisoned lock: another task failed inside");
    EXPECT_EQ(error_of(save_async_concurrency(app_, {3})), "poisoned lock: another task failed inside");
}

TEST_F(SettingsTest, AnExceptionCaughtInsideTheHolderDoesNotPoison) {
    {
        // Poisoning depends on the exception escaping the guard's scope; one that is caught inside
        // leaves the mutex usable.
        auto guard = app_.state->db->lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_FALSE(app_.state->db->is_poisoned());
    EXPECT_TRUE(get_defaults(app_).has_value());
}

}  // namespace
}  // namespace tavro
