// The program's first frames as a person sees them: from exec until the page
// is drawn, the window never flashes white; it shows the background the page
// last set from its first frame. Watched from outside through the X server's
// pixels on a private Xvfb screen (no window manager: the window opens at the
// top left), with the program on a private session bus, so tests running side
// by side neither cover its window nor receive its single-instance hand-over.
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "shell/window_look.hpp"
#include "support/test_support.hpp"

// Xlib last: its macros (None, Status, Bool) would clash with the names above.
#include "shell/program_on_screen.hpp"

#include <X11/Xutil.h>

namespace tavro {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::PrivateScreen;
using test::ProgramOnScreen;
using test::TempDir;

constexpr int kWindowWidth = 1380, kWindowHeight = 980;
// The page's brand mark and title sit in this strip; drawn text gives many
// colours, a plain background one or two.
constexpr int kStripWidth = 520, kStripHeight = 64;
constexpr std::size_t kDrawnColours = 24;

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

Rgb rgb_of(unsigned long pixel) {  // the 24-bit TrueColor visual Xvfb is started with
    return {int((pixel >> 16) & 0xff), int((pixel >> 8) & 0xff), int(pixel & 0xff)};
}

Rgb parse_hex(const std::string& hex) {
    const unsigned long value = std::stoul(hex.substr(1), nullptr, 16);
    return rgb_of(value);
}

// One look at the window's area: how much of it is light, what colour its
// middle has, and whether the page's header is drawn.
struct Frame {
    double light_share = 0;  // of a grid of points, the share brighter than light grey
    Rgb middle;
    bool header_drawn = false;
};

Frame look_at(Display* display) {
    Frame frame;
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), 0, 0, kWindowWidth, kWindowHeight, AllPlanes, ZPixmap);
    if (!image) return frame;
    int points = 0, light = 0;
    for (int y = 4; y < kWindowHeight; y += 16)
        for (int x = 4; x < kWindowWidth; x += 16) {
            const Rgb c = rgb_of(XGetPixel(image, x, y));
            ++points;
            if (c.r > 200 && c.g > 200 && c.b > 200) ++light;
        }
    frame.light_share = double(light) / points;
    frame.middle = rgb_of(XGetPixel(image, kWindowWidth / 2, kWindowHeight * 3 / 4));
    std::unordered_set<unsigned long> colours;
    for (int y = 0; y < kStripHeight; ++y)
        for (int x = 0; x < kStripWidth; ++x) colours.insert(XGetPixel(image, x, y));
    frame.header_drawn = colours.size() >= kDrawnColours;
    XDestroyImage(image);
    return frame;
}

struct Watched {
    std::vector<Frame> frames;  // every look until shortly after the header is drawn
    bool header_drawn = false;
};

// Starts a copy of the program (it keeps its data beside itself) with the
// given user data folder and watches its window until the page is drawn.
Watched watch_start(const PrivateScreen& screen, const fs::path& root) {
    const fs::path copy = root / "app" / "tavro_tts";
    fs::create_directories(copy.parent_path());
    fs::copy_file(TAVRO_APP_BINARY, copy);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        test::use_private_desktop(screen, root);
        ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");  // the program chooses how it draws
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("dbus-run-session", "dbus-run-session", "--", copy.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Watched watched;
    const auto start = Clock::now();
    std::optional<Clock::time_point> drawn_at;
    while (Clock::now() - start < std::chrono::seconds(60)) {
        const Frame frame = look_at(screen.display());
        watched.frames.push_back(frame);
        if (frame.header_drawn && !drawn_at) drawn_at = Clock::now();
        // the rest of the page is built a moment after the header
        if (drawn_at && Clock::now() - *drawn_at > std::chrono::milliseconds(800)) break;
    }
    watched.header_drawn = drawn_at.has_value();
    ::kill(-pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // WebKit's helpers end a moment later
    ::kill(-pid, SIGKILL);
    return watched;
}

bool screen_is_black(const Frame& frame) { return frame.middle == Rgb{} && frame.light_share == 0; }

using FirstFrames = ProgramOnScreen;

TEST_F(FirstFrames, NoWhiteFrameAndTheStoredBackgroundFromTheFirstFrame) {
    struct Case {
        const char* what;
        std::optional<WindowLook> stored;
        Rgb first;  // the window's colour before the page draws
    };
    const Case cases[] = {
        {"a dark theme stored (ocean)", WindowLook{.dark = true, .background = "#070b13"}, parse_hex("#070b13")},
        {"nothing stored yet: the default theme", std::nullopt, parse_hex("#0f1319")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        if (c.stored) {
            ASSERT_TRUE(store_window_look(window_look_path(root / "xdg-data"), *c.stored));
        }
        const Watched watched = watch_start(screen_, root.path());
        ASSERT_TRUE(watched.header_drawn) << "the page was never drawn";

        std::optional<Rgb> first;
        for (const Frame& frame : watched.frames) {
            EXPECT_LT(frame.light_share, 0.3) << "a white frame";
            if (!first && !screen_is_black(frame)) first = frame.middle;
        }
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->r, c.first.r);
        EXPECT_EQ(first->g, c.first.g);
        EXPECT_EQ(first->b, c.first.b);
    }
}

}  // namespace
}  // namespace tavro
