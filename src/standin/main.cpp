// tavro_standin: a local stand-in for the speech service, answering the
// requests the program sends with speech rendered by espeak-ng.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>
#include <fmt/format.h>

#include "standin/routes.hpp"
#include "standin/task_queue.hpp"
#include "standin/voice_store.hpp"

namespace {

using namespace tavro::standin;

constexpr const char* kHelp = R"(Usage: tavro_standin [options]

A stand-in for the Tavro TTS speech service: speech comes from espeak-ng
(Mandarin for Chinese text), text in images is read by Tesseract
(Simplified Chinese and English), answers follow the service's protocol.
Speech recognition (/asr) uses PocketSphinx with the US-English model that
Debian ships, so it recognises English speech only; Mandarin recognition is
the real speech service's job.

Options:
  --host ADDR          address to listen on (default 127.0.0.1)
  --port N             port to listen on (default 1203; 0 picks a free one)
  --data DIR           data folder for voices and queued tasks
                       (default: standin_data beside the executable)
  --workers N          queued-synthesis workers (default 2)
  --max-text-chars N   longest text accepted by /tts (default 1000)
  --quiet              do not log requests
  --help               show this text

Test hooks:
  --fail-marker TEXT   synthesis of any text containing TEXT fails: /tts and
                       /tts/design answer 500 {"detail": ...}; a queued task
                       ends "failed" with that error
  --task-delay-ms N    every queued task stays "running" at least N ms,
                       reporting progress 10, 35, 60, 85 on the way
  --tts-delay-ms N     synchronous /tts answers wait N ms first
  --fail-voice ID      synchronous /tts with this voice answers 500
                       {"detail": ...} (may be given more than once)

Routes:
  POST   /tts              text, voice_id, language, speed[, async="true"]
  GET    /tasks/<id>       queued task state (AsyncTaskInfo)
  GET    /tasks/<id>/audio WAV of a completed task
  GET    /voices           {"voices": [...]}
  POST   /voices           voice_id, x_vector_only_mode, ref_audio[, ref_text]
  DELETE /voices/<id>      percent-encoded voice id
  POST   /tts/design       text, instruct, language, speed
  POST   /asr              file (WAV, any rate), language (ignored),
                           timestamps, max_segment_chars: English words with
                           times; a pause ends a sentence
  POST   /ocr              file, filter_imgtags, max_new_tokens: the image's
                           text as Markdown paragraphs (one blank line between
                           paragraphs; no tables or formulas), at most
                           max_new_tokens characters; filter_imgtags has no
                           effect; answers {"markdown", "model", "elapsed_sec",
                           "new_tokens" (characters in markdown)}
  GET    /_standin/stats   request and task counters

On start the line "listening on http://HOST:PORT" is printed.
)";

struct Options {
    std::string host = "127.0.0.1";
    int port = 1203;
    std::optional<std::string> data_dir;
    int workers = 2;
    bool quiet = false;
    RouteSettings routes;
    TaskHooks tasks;
};

// Sets `out` from a whole decimal number within [min, max]; false, leaving
// it as it was, for anything else.
template <class T>
bool read_number(std::string_view text, long min, long max, T& out) {
    char* end = nullptr;
    const std::string s(text);
    const long value = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || value < min || value > max) return false;
    out = static_cast<T>(value);
    return true;
}

// Returns an error text, empty when the arguments are fine.
std::string parse(int argc, char** argv, Options& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            continue;
        }
        if (arg == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (i + 1 >= argc) return fmt::format("{} needs a value", arg);
        const std::string_view value = argv[++i];
        if (arg == "--host") {
            options.host = value;
        } else if (arg == "--port") {
            if (!read_number(value, 0, 65535, options.port)) return "--port needs a number from 0 to 65535";
        } else if (arg == "--data") {
            options.data_dir = value;
        } else if (arg == "--workers") {
            if (!read_number(value, 1, 64, options.workers)) return "--workers needs a number from 1 to 64";
        } else if (arg == "--max-text-chars") {
            if (!read_number(value, 1, 1000000, options.routes.max_text_chars))
                return "--max-text-chars needs a positive number";
        } else if (arg == "--fail-marker") {
            options.routes.fail_marker = value;
            options.tasks.fail_marker = value;
        } else if (arg == "--task-delay-ms") {
            if (!read_number(value, 0, 3600000, options.tasks.run_time))
                return "--task-delay-ms needs a number of milliseconds";
        } else if (arg == "--fail-voice") {
            options.routes.fail_voices.emplace(value);
        } else if (arg == "--tts-delay-ms") {
            if (!read_number(value, 0, 3600000, options.routes.tts_delay))
                return "--tts-delay-ms needs a number of milliseconds";
        } else {
            return fmt::format("unknown option {}", arg);
        }
    }
    return {};
}

std::filesystem::path default_data_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "standin_data";
    return exe.parent_path() / "standin_data";
}

httplib::Server* g_server = nullptr;  // for the signal handler only

void on_signal(int) {
    if (g_server != nullptr) g_server->stop();
}

// Tesseract works with OpenMP threads that spin while they wait; measured
// on a line of text: 0.2 s of work alone, over a minute with the default
// thread count on a loaded machine. libgomp reads OMP_THREAD_LIMIT only when
// it is loaded, before main, so the limit is set and the program started
// over once. Requests are served one at a time by the engine anyway.
void limit_openmp_threads(char** argv) {
    if (std::getenv("OMP_THREAD_LIMIT") != nullptr) return;
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    ::execv("/proc/self/exe", argv);
    // Not restarted: it still works, only slower under load.
}

}  // namespace

int main(int argc, char** argv) {
    limit_openmp_threads(argv);
    Options options;
    bool help = false;
    if (const std::string error = parse(argc, argv, options, help); !error.empty()) {
        fmt::print(stderr, "tavro_standin: {}\n(see --help)\n", error);
        return 2;
    }
    if (help) {
        fmt::print("{}", kHelp);
        return 0;
    }

    const std::filesystem::path data_dir = options.data_dir ? std::filesystem::path(*options.data_dir) : default_data_dir();
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec || !std::filesystem::is_directory(data_dir, ec)) {
        fmt::print(stderr, "tavro_standin: cannot use data folder {}\n", data_dir.string());
        return 1;
    }

    VoiceStore voices(data_dir);
    TaskQueue tasks(data_dir, options.workers, options.tasks);
    Stats stats;
    httplib::Server server;
    server.set_payload_max_length(256u << 20);
    // Enough workers for the program's ten queued submissions plus polling.
    server.new_task_queue = [] { return new httplib::ThreadPool(24); };
    // cpp-httplib writes an answer's head and body apart and leaves Nagle's
    // algorithm on: on a kept-open connection the body then waits for the
    // client's delayed ACK, about 40 ms per request (measured: a queued run
    // of 100 tasks took 37 s instead of 29 s).
    server.set_tcp_nodelay(true);
    install_routes(server, voices, tasks, options.routes, stats);
    if (!options.quiet) {
        server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            fmt::print("{} {} -> {}\n", req.method, req.target, res.status);
            std::fflush(stdout);
        });
    }

    const int port = options.port == 0 ? server.bind_to_any_port(options.host)
                                       : (server.bind_to_port(options.host, options.port) ? options.port : -1);
    if (port <= 0) {
        fmt::print(stderr, "tavro_standin: cannot listen on {}:{}\n", options.host, options.port);
        return 1;
    }
    g_server = &server;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    fmt::print("listening on http://{}:{}\n", options.host, port);
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
