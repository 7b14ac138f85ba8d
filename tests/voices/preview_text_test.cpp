// The preview text setting and the cache clearing when it changes.

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "voices/preview_text.hpp"
#include "voices_kit.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

class PreviewText : public test::VoicesKit {
protected:
    void plant_cache() {
        fs::create_directories(cache_dir());
        for (const char* f : {"a.wav", "x_1.wav", "b.WAV", "c.mp3"}) test::write_file(cache_dir() / f, "RIFF");
        fs::create_directories(cache_dir() / "d.wav");
    }
    std::string stored() {
        auto db = app.state->db->lock();
        return get_setting(**db, kPreviewTextKey).value().value_or("<none>");
    }
};

TEST_F(PreviewText, MissingOrBlankRowGivesTheDefault) {
    EXPECT_EQ(get_preview_text(app).value(), kDefaultPreviewText);
    store_setting("preview_text", " \u3000\t");
    EXPECT_EQ(get_preview_text(app).value(), kDefaultPreviewText);
    store_setting("preview_text", "  你好  ");
    EXPECT_EQ(get_preview_text(app).value(), "你好");
    test::poison(app.state->db);
    EXPECT_EQ(test::error_text(get_preview_text(app)), "poisoned lock: another task failed inside");
}

TEST_F(PreviewText, SavesThatKeepTheTextInEffectClearNothing) {
    test::LogCapture log;
    plant_cache();
    const auto before = listing(cache_dir());
    // the default while no row exists, then the same text with blanks around it
    EXPECT_EQ(save_preview_text(app, {std::string(kDefaultPreviewText)}).value(), kDefaultPreviewText);
    EXPECT_EQ(save_preview_text(app, {std::string("\u3000 ") + std::string(kDefaultPreviewText) + " \n"}).value(),
              kDefaultPreviewText);
    EXPECT_EQ(stored(), kDefaultPreviewText);
    EXPECT_EQ(listing(cache_dir()), before);
    EXPECT_FALSE(log.logged("旧版试听缓存"));
}

TEST_F(PreviewText, LimitsCountCharactersNotBytes) {
    plant_cache();
    std::string two_hundred;
    for (int i = 0; i < 200; ++i) two_hundred += "字";  // 600 bytes
    const struct {
        std::string text;
        std::string answer;  // the stored text, or the error
    } cases[] = {
        {"   ", "试听文案不能为空"},
        {"\u3000", "试听文案不能为空"},
        {two_hundred + "多", "试听文案不能超过 200 字"},
        {" " + two_hundred + " ", two_hundred},
    };
    for (const auto& c : cases) {
        const auto before = stored();
        const auto saved = save_preview_text(app, {c.text});
        EXPECT_EQ(saved ? *saved : test::error_text(saved), c.answer);
        if (!saved) {
            EXPECT_EQ(stored(), before) << "a refused text changes nothing";
        }
    }
    EXPECT_EQ(stored(), two_hundred);
}

TEST_F(PreviewText, ChangedTextClearsTheCacheAndLogsTheCount) {
    test::LogCapture log;
    plant_cache();
    EXPECT_EQ(save_preview_text(app, {"新的试听文案"}).value(), "新的试听文案");
    EXPECT_EQ(listing(cache_dir()), (std::vector<std::string>{"b.WAV", "c.mp3", "d.wav/"}));
    // the folder named d.wav is counted though it stays
    EXPECT_TRUE(log.logged("info 清理了 3 个旧版试听缓存（文案已变更）"));
    // a second change finds only the folder: still counted and logged
    EXPECT_TRUE(save_preview_text(app, {"再换一句"}));
    EXPECT_TRUE(log.logged("info 清理了 1 个旧版试听缓存（文案已变更）"));
    // with no cache folder at all the save still succeeds, without a line
    fs::remove_all(cache_dir());
    const auto lines = log.lines().size();
    EXPECT_EQ(save_preview_text(app, {"第三句"}).value(), "第三句");
    EXPECT_EQ(log.lines().size(), lines);
}

TEST_F(PreviewText, PoisonedLockRefusesTheSaveBeforeAnyChange) {
    plant_cache();
    const auto before = listing(cache_dir());
    test::poison(app.state->db);
    EXPECT_EQ(test::error_text(save_preview_text(app, {"别的"})), "poisoned lock: another task failed inside");
    EXPECT_EQ(listing(cache_dir()), before);
}

}  // namespace
}  // namespace tavro
