// Start-up of the program as a person sees it, with no driver attached:
// exec of the program to (a) its window on the screen and (b) the page's
// header drawn in it, watched from outside through the X server's pixels.
// Prints figures; asserts nothing.
//
// Given the anchor (startup_anchor: a bare GTK + WebKitGTK window showing the
// same header from a static page), it alternates the two, run for run, so
// both see the same machine load, and prints min/median/max of both, their
// ratio and the machine's load.
//
// "Header drawn" is the moment the top-left strip of the screen took on what
// it shows once start-up has settled (the start of its last unchanged
// stretch): the finished header, not a frame on the way to it (a blank or
// half-drawn header, or one in other colours). The older criterion, a strip with many colours, is printed
// beside it because it fires on such intermediate frames.
//
// By default every run of a program starts from the same folder (it keeps
// its data beside itself) and the same private XDG folders, as a user starts
// it day after day: its database, the web view's storage and caches and the
// window's stored look are there (a first run that makes them is left out of
// the figures). With --fresh every run starts from a copy in a new folder:
// the first start after an install.
//
// The program talks to its speech service at start-up (127.0.0.1:1203 by
// default); whether one answers there is printed with the figures.
//
// Run inside the test environment, for example:
//   scripts/with-test-env.sh build/bench/first_paint_bench build/src/entry/tavro_tts [runs [anchor]] [--fresh]
//   (the anchor is build/bench/startup_anchor)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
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
// The older criterion: anti-aliased text and the brand mark give many
// colours; a blank window or the bare screen gives one or two.
constexpr std::size_t kDrawnColours = 24;
// Start-up has settled once the strip has not changed for this long.
constexpr double kSettledMs = 1500;
constexpr double kGiveUpMs = 20000;

struct Strip {
    std::uint64_t hash = 0;
    std::size_t colours = 0;
};

Strip read_strip(Display* display) {
    Strip strip;
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, kStripWidth, kStripHeight, AllPlanes, ZPixmap);
    if (!image) return strip;
    std::unordered_set<unsigned long> seen;
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over the pixels
    for (int y = 0; y < kStripHeight; ++y)
        for (int x = 0; x < kStripWidth; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            seen.insert(pixel);
            hash = (hash ^ pixel) * 1099511628211ull;
        }
    strip.hash = hash;
    strip.colours = seen.size();
    XDestroyImage(image);
    return strip;
}

struct Run {
    double window_ms = -1;   // the strip first differs from the screen before exec
    double colours_ms = -1;  // the strip first has many colours (older criterion)
    double header_ms = -1;   // the strip first shows what it shows once settled
};

struct Sample {
    double ms;
    Strip strip;
};

// Reads the samples of one start: the first change, the first colourful
// strip, and the start of the last unchanged stretch (the settled header).
Run judge(const std::vector<Sample>& samples, const Strip& before) {
    Run run;
    for (const Sample& s : samples) {
        if (run.window_ms < 0 && s.strip.hash != before.hash) run.window_ms = s.ms;
        if (run.colours_ms < 0 && s.strip.colours >= kDrawnColours) run.colours_ms = s.ms;
    }
    if (samples.empty() || samples.back().strip.colours < kDrawnColours) return run;
    const std::uint64_t settled = samples.back().strip.hash;
    std::size_t i = samples.size();
    while (i > 0 && samples[i - 1].strip.hash == settled) --i;
    run.header_ms = samples[i].ms;
    return run;
}

struct Target {
    fs::path program;
    std::string name;
    fs::path root;  // the program's folder with its XDG folders
};

void copy_program(const Target& target) {
    std::error_code ec;
    fs::create_directories(target.root / "app", ec);
    fs::copy_file(target.program, target.root / "app" / target.name, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::fprintf(stderr, "cannot copy %s: %s\n", target.program.c_str(), ec.message().c_str());
        std::exit(1);
    }
}

Run run_once(Display* display, const Target& target, bool fresh) {
    std::error_code ec;
    if (fresh) {
        fs::remove_all(target.root, ec);
        copy_program(target);
    }
    const fs::path copy = target.root / "app" / target.name;

    const Strip before = read_strip(display);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_DATA_HOME", (target.root / "xdg-data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (target.root / "xdg-cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (target.root / "xdg-config").c_str(), 1);
        // each program chooses how WebKit draws; the test environment's
        // override would hide that choice
        ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
        ::execl(copy.c_str(), copy.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }

    const auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
    std::vector<Sample> samples;
    double last_change = 0;
    while (since() < kGiveUpMs) {
        const Sample sample{since(), read_strip(display)};
        if (samples.empty() || sample.strip.hash != samples.back().strip.hash) last_change = sample.ms;
        samples.push_back(sample);
        if (sample.strip.colours >= kDrawnColours && sample.ms - last_change >= kSettledMs) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WebKit's helper processes end a moment after the program
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (fresh) fs::remove_all(target.root, ec);
    return judge(samples, before);
}

struct Figures {
    std::vector<double> header, colours;
    void add(const Run& run) {
        if (run.header_ms >= 0) header.push_back(run.header_ms);
        if (run.colours_ms >= 0) colours.push_back(run.colours_ms);
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print_summary(const char* what, const char* criterion, std::vector<double> values) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    std::printf("%s exec -> %s: min %.0f ms, median %.0f ms, max %.0f ms (%zu runs)\n", what, criterion,
                values.front(), median(values), values.back(), values.size());
}

void print_ratio(const char* criterion, const std::vector<double>& program, const std::vector<double>& anchor) {
    if (program.empty() || anchor.empty()) return;
    std::printf("median ratio program / anchor, %s: %.2f\n", criterion, median(program) / median(anchor));
}

std::string machine_load() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[128];
    std::snprintf(text, sizeof text, "load average %.2f, %.2f, %.2f on %u cores", one, five, fifteen,
                  std::thread::hardware_concurrency());
    return text;
}

// Whether something accepts connections on the program's default service port.
bool default_service_answers() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(1203);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return open;
}

void print_run(const std::string& label, const char* what, const Run& run) {
    std::printf("%s %s: window on screen %.0f ms, many colours %.0f ms, header drawn %.0f ms after exec\n",
                label.c_str(), what, run.window_ms, run.colours_ms, run.header_ms);
}

}  // namespace

int main(int argc, char** argv) {
    bool same_folder = true;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fresh") == 0) same_folder = false;
        else positional.emplace_back(argv[i]);
    }
    if (positional.empty()) {
        std::fprintf(stderr, "usage: %s PROGRAM [runs [ANCHOR]] [--fresh]\n", argv[0]);
        return 2;
    }
    const int runs = positional.size() > 1 ? std::max(1, std::atoi(positional[1].c_str())) : 5;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const fs::path base = fs::temp_directory_path() / ("tavro-first-paint-" + std::to_string(::getpid()));
    Target program{fs::absolute(positional[0]), "tavro_tts", base / "program"};
    std::optional<Target> anchor;
    if (positional.size() > 2) anchor = Target{fs::absolute(positional[2]), "startup_anchor", base / "anchor"};

    std::printf("%s; each run from %s; %s on 127.0.0.1:1203\n", machine_load().c_str(),
                same_folder ? "the same folder as the run before" : "a fresh copy",
                default_service_answers() ? "a service answers" : "nothing answers");
    if (same_folder) {
        copy_program(program);
        if (anchor) copy_program(*anchor);
    }
    // In the same folder the first run only makes what later runs find.
    const int first_counted = same_folder ? 1 : 0;
    Figures pages, anchors;
    for (int i = 0; i < runs + first_counted; ++i) {
        const std::string label = i < first_counted ? "warm-up" : "run " + std::to_string(i + 1 - first_counted);
        // alternate which goes first, so neither always runs right after the other
        const bool anchor_first = anchor && i % 2 == 1;
        const auto run_anchor = [&] {
            const Run run = run_once(display, *anchor, !same_folder);
            print_run(label, "anchor ", run);
            if (i >= first_counted) anchors.add(run);
        };
        if (anchor_first) run_anchor();
        const Run run = run_once(display, program, !same_folder);
        print_run(label, "program", run);
        if (i >= first_counted) pages.add(run);
        if (anchor && !anchor_first) run_anchor();
        std::fflush(stdout);
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    print_summary("program", "header drawn", pages.header);
    print_summary("anchor ", "header drawn", anchors.header);
    print_summary("program", "many colours", pages.colours);
    print_summary("anchor ", "many colours", anchors.colours);
    print_ratio("header drawn", pages.header, anchors.header);
    print_ratio("many colours (older criterion)", pages.colours, anchors.colours);
    std::printf("%s\n", machine_load().c_str());
    XCloseDisplay(display);
    return 0;
}
