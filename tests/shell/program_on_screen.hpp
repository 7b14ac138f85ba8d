#pragma once
// What the tests that start the real program on a private Xvfb screen share:
// a fixture that has the screen, and the environment the program gets there.
// Include it after every other header: it brings in Xlib (private_screen.hpp).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "shell/private_screen.hpp"

namespace tavro::test {

// Skipped where the program is not built or Xvfb cannot be started.
class ProgramOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(TAVRO_APP_BINARY)) GTEST_SKIP() << "the program is not built";
        if (!screen_.display()) GTEST_SKIP() << "no Xvfb";
    }
    PrivateScreen screen_;
};

// For the child that becomes the program, before its exec: its window opens
// on `screen`, and its user folders (settings, WebKit's data and cache) are
// below `root`, so runs side by side share nothing.
inline void use_private_desktop(const PrivateScreen& screen, const std::filesystem::path& root) {
    ::setenv("DISPLAY", screen.name().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "xdg-data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "xdg-cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "xdg-config").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
}

}  // namespace tavro::test
