#pragma once
// A program folder for the voice library's tests: data/ and
// data/tts_output/ in a fresh temporary folder, and the shared state.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "support/test_support.hpp"

namespace tavro::test {

class VoiceAppTest : public ::testing::Test {
protected:
    TempDir dir;
    AppHandle app;

    void SetUp() override {
        app.exe_dir = dir.path();
        app.data_dir = dir.path() / "data";
        app.state = std::make_shared<AppState>();
        app.state->output_dir = app.data_dir / "tts_output";
        std::filesystem::create_directories(app.state->output_dir);
    }

    // The "<file name>.bak-<ms>" copies kept beside a data file.
    std::vector<std::filesystem::path> backups_of(const std::string& file_name) const {
        std::vector<std::filesystem::path> found;
        for (const auto& e : std::filesystem::directory_iterator(app.data_dir))
            if (e.path().filename().string().starts_with(file_name + ".bak-")) found.push_back(e.path());
        return found;
    }
};

}  // namespace tavro::test
