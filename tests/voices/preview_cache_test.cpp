// The preview cache's file names and its two clean-ups.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "voices/preview_cache.hpp"
#include "voices/preview_text.hpp"
#include "voices_kit.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// The known answers pin the hash function. The value is printed as lowercase hex with no zero
// padding.
TEST(PreviewTextHash, KnownAnswersOfSipHash13WithTheTerminatorByte) {
    const struct {
        std::string_view text;
        std::string hex;
    } cases[] = {
        {kDefaultPreviewText, "796cc6d84172c4b0"},
        {"", "30406ea523c53def"},
        {"hello", "e037876b880b8ed9"},
    };
    for (const auto& c : cases) {
        const auto hash = preview_text_hash(c.text);
        ASSERT_TRUE(hash) << hash.error().message();
        EXPECT_EQ(fmt::format("{:x}", *hash), c.hex) << c.text;
    }
}

// Each cache file is named <id part>_<hex hash>.wav directly under output/preview_cache, and
// non-ASCII ids are kept as they are.
TEST(PreviewCachePath, NamesFollowIdThenHashWithoutLeadingZeros) {
    const fs::path out = "/data/tts_output";
    const auto a = preview_cache_path(out, "voice-a", "hello");
    const auto b = preview_cache_path(out, "声音B", "hello");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, out / "preview_cache" / "voice-a_e037876b880b8ed9.wav");
    EXPECT_EQ(*b, out / "preview_cache" / "声音B_e037876b880b8ed9.wav");
    // The hex part has no fixed width: find a text whose hash starts with a
    // zero nibble and check that it is not printed.
    for (int i = 0;; ++i) {
        const std::string text = "t" + std::to_string(i);
        const auto hash = preview_text_hash(text);
        ASSERT_TRUE(hash);
        if (*hash >> 60 != 0) continue;
        const auto path = preview_cache_path(out, "v", text);
        ASSERT_TRUE(path);
        EXPECT_EQ(path->filename().string(), fmt::format("v_{:x}.wav", *hash));
        // Such a name is shorter than one with all 16 hex digits.
        EXPECT_LT(path->filename().string().size(), std::string("v_0123456789abcdef.wav").size());
        break;
    }
}

// The id part percent-encodes '%', '/', '\\', NUL, control characters and DEL as uppercase hex.
// "." and ".." stay unchanged, since the "_hash.wav" suffix makes them ordinary names inside the
// folder.
TEST(PreviewCachePath, EveryIdStaysOneNameInsideTheCacheFolder) {
    const fs::path out = "/data/tts_output";
    const struct {
        std::string id;
        std::string part;
    } cases[] = {
        {"lumo-kelvanore", "lumo-kelvanore"},
        {"a b.c~中", "a b.c~中"},
        {"../../x", "..%2F..%2Fx"},
        {"a/b", "a%2Fb"},
        {"a%2Fb", "a%252Fb"},
        {"back\\slash", "back%5Cslash"},
        {"..", ".."},
        {".", "."},
        {std::string("nul\0x", 5), "nul%00x"},
        {"tab\tline\nend\x7f", "tab%09line%0Aend%7F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preview_cache_id_part(c.id), c.part);
        const auto path = preview_cache_path(out, c.id, "hello");
        ASSERT_TRUE(path);
        EXPECT_EQ(path->parent_path(), out / "preview_cache") << c.id;
        EXPECT_EQ(path->filename().string(), c.part + "_e037876b880b8ed9.wav");
    }
}

class PreviewCacheFiles : public test::VoicesKit {
protected:
    // This creates the cache folder, writes each file with a small placeholder body, and creates
    // each listed subfolder.
    void plant(std::initializer_list<std::string> files, std::initializer_list<std::string> folders = {}) {
        fs::create_directories(cache_dir());
        for (const auto& f : files) test::write_file(cache_dir() / f, "RIFF");
        for (const auto& d : folders) fs::create_directories(cache_dir() / d);
    }
};

// A preview goes when its name starts with the encoded id plus "_" and ends in lowercase ".wav",
// and only plain files are removed. So "v10_ab.wav" stays while "v1_x_ab.wav" goes. "a/b" encodes
// to "a%2Fb", which removes a%2Fb_1.wav but not a_b_1.wav.
TEST_F(PreviewCacheFiles, DeletingAVoiceUnlinksItsPreviewsByTheSameMapping) {
    plant({"v1_ab.wav", "v1_cd.wav", "v1_ab.WAV", "v2_ab.wav", "v1_x_ab.wav", "v10_ab.wav", "a%2Fb_1.wav",
           "a_b_1.wav"},
          {"v1_d.wav"});
    remove_voice_previews(app.state->output_dir, "v1");
    // the upper-case extension, other voices and the folder stay; "v1_x" is
    // a prefix match and goes too
    EXPECT_EQ(listing(cache_dir()),
              (std::vector<std::string>{"a%2Fb_1.wav", "a_b_1.wav", "v10_ab.wav", "v1_ab.WAV", "v1_d.wav/", "v2_ab.wav"}));
    remove_voice_previews(app.state->output_dir, "a/b");
    EXPECT_EQ(listing(cache_dir()),
              (std::vector<std::string>{"a_b_1.wav", "v10_ab.wav", "v1_ab.WAV", "v1_d.wav/", "v2_ab.wav"}));
    // nothing outside the folder is touched by an id that climbs
    test::write_file(app.state->output_dir / "x_1.wav", "keep");
    // "../x" encodes to "..%2Fx", so x_1.wav beside the cache folder is left alone.
    remove_voice_previews(app.state->output_dir, "../x");
    EXPECT_TRUE(fs::exists(app.state->output_dir / "x_1.wav"));
}

// The returned count covers every entry ending in lowercase ".wav", folders included, but only
// plain files are removed. A missing cache folder gives 0.
TEST_F(PreviewCacheFiles, ClearingCountsEveryWavNameButRemovesOnlyFiles) {
    plant({"a.wav", "x_1.wav", "b.WAV", "c.mp3", ".wav"}, {"d.wav"});
    // a.wav, x_1.wav, ".wav" (four characters) and the folder d.wav
    EXPECT_EQ(clear_preview_cache(app.state->output_dir), 4u);
    EXPECT_EQ(listing(cache_dir()), (std::vector<std::string>{"b.WAV", "c.mp3", "d.wav/"}));
    fs::remove_all(cache_dir());
    EXPECT_EQ(clear_preview_cache(app.state->output_dir), 0u);
}

}  // namespace
}  // namespace tavro
