// Start-up of the program as a person sees it, with no driver attached:
// exec of the program to (a) its window on the screen and (b) the page's
// header drawn in it, watched from outside through the X server's pixels.
// Prints figures; asserts nothing.
//
// Given the anchor (startup_anchor: a bare GTK + WebKitGTK window showing the
// same header from a static page), it alternates the two, run for run, so
// both see the same machine load, and prints both medians and their ratio.
//
// The program runs from a copy in a fresh folder each time (it keeps its data
// beside itself) with private XDG folders, so every run starts from an empty
// WebKit cache, as the first start after an install does.
//
// Run inside the test environment, for example:
//   scripts/with-test-env.sh build/bench/first_paint_bench build/src/entry/tavro_tts [runs [anchor]]
//   (the anchor is build/bench/startup_anchor)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The window opens at the screen's top left (no window manager under Xvfb);
// this strip holds the page's brand mark and title.
constexpr int kStripWidth = 520, kStripHeight = 64;
// Anti-aliased text and the brand mark give many colours; a blank window
// or the bare screen gives one or two.
constexpr std::size_t kDrawnColours = 24;

struct Strip {
    std::size_t colours = 0;
    unsigned long first_pixel = 0;
    bool operator==(const Strip&) const = default;
};

Strip read_strip(Display* display) {
    Strip strip;
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, kStripWidth, kStripHeight, AllPlanes, ZPixmap);
    if (!image) return strip;
    std::unordered_set<unsigned long> seen;
    for (int y = 0; y < kStripHeight; ++y)
        for (int x = 0; x < kStripWidth; ++x) seen.insert(XGetPixel(image, x, y));
    strip.colours = seen.size();
    strip.first_pixel = XGetPixel(image, kStripWidth / 2, kStripHeight / 2);
    XDestroyImage(image);
    return strip;
}

struct Run {
    double window_ms = -1;
    double page_ms = -1;
};

Run run_once(Display* display, const fs::path& program, const std::string& name) {
    std::error_code ec;
    const fs::path root = fs::temp_directory_path(ec) / ("tavro-first-paint-" + std::to_string(::getpid()));
    fs::remove_all(root, ec);
    fs::create_directories(root / "app", ec);
    const fs::path copy = root / "app" / name;
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::fprintf(stderr, "cannot copy %s: %s\n", program.c_str(), ec.message().c_str());
        std::exit(1);
    }

    const Strip before = read_strip(display);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_DATA_HOME", (root / "xdg-data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "xdg-cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "xdg-config").c_str(), 1);
        // each program chooses how WebKit draws; the test environment's
        // override would hide that choice
        ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
        ::execl(copy.c_str(), copy.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }

    Run run;
    const auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
    while (since() < 20000) {
        const Strip now = read_strip(display);
        if (run.window_ms < 0 && !(now == before)) run.window_ms = since();
        if (now.colours >= kDrawnColours) {
            run.page_ms = since();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WebKit's helper processes end a moment after the program
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fs::remove_all(root, ec);
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print_summary(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%s exec -> page drawn: min %.0f ms, median %.0f ms, max %.0f ms (%zu runs)\n", what, values.front(),
                median(values), values.back(), values.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [runs [ANCHOR]]\n", argv[0]);
        return 2;
    }
    const fs::path program = fs::absolute(argv[1]);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path anchor = argc > 3 ? fs::absolute(argv[3]) : fs::path();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    std::vector<double> pages, anchors;
    for (int i = 0; i < runs; ++i) {
        // alternate which goes first, so neither always runs right after the other
        const bool anchor_first = !anchor.empty() && i % 2 == 1;
        const auto run_anchor = [&] {
            const Run run = run_once(display, anchor, "startup_anchor");
            std::printf("run %d anchor : window on screen %.0f ms, header drawn %.0f ms after exec\n", i + 1,
                        run.window_ms, run.page_ms);
            if (run.page_ms >= 0) anchors.push_back(run.page_ms);
        };
        if (anchor_first) run_anchor();
        const Run run = run_once(display, program, "tavro_tts");
        std::printf("run %d program: window on screen %.0f ms, page header drawn %.0f ms after exec\n", i + 1,
                    run.window_ms, run.page_ms);
        if (run.page_ms >= 0) pages.push_back(run.page_ms);
        if (!anchor.empty() && !anchor_first) run_anchor();
        std::fflush(stdout);
    }
    if (!pages.empty()) print_summary("program", pages);
    if (!anchors.empty()) print_summary("anchor ", anchors);
    if (!pages.empty() && !anchors.empty())
        std::printf("median ratio program / anchor: %.2f\n", median(pages) / median(anchors));
    XCloseDisplay(display);
    return 0;
}
