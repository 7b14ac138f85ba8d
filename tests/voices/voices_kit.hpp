#pragma once
// What the voice-library tests share: a real task database and output folder
// in a temporary folder, an event recorder, and a few file helpers.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/database.hpp"
#include "core/settings.hpp"
#include "support/recording_sink.hpp"
#include "support/test_support.hpp"

namespace tavro::test {

class VoicesKit : public ::testing::Test {
protected:
    void SetUp() override {
        app.exe_dir = dir.path();
        app.data_dir = dir.path() / "data";
        std::filesystem::create_directories(app.data_dir);
        auto db = Database::open(app.data_dir / "tavrotts_tasks.db");
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(db->apply_schema().has_value());
        app.state = std::make_shared<AppState>();
        app.state->db = std::make_shared<PoisonableMutex<Database>>(std::move(*db));
        app.state->output_dir = app.data_dir / "tts_output";
        std::filesystem::create_directories(app.state->output_dir);
        app.events = sink;
    }

    std::filesystem::path cache_dir() const { return app.state->output_dir / "preview_cache"; }

    void store_setting(std::string_view key, std::string_view value) {
        auto db = app.state->db->lock();
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(put_setting(**db, key, value).has_value());
    }

    // Every entry name of a folder, sorted ("name/" for folders); empty when missing.
    static std::vector<std::string> listing(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
            names.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AppHandle app;
};

}  // namespace tavro::test
