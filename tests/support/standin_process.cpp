#include "standin_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace tavro::test {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the child for up to `limit`; true when it has exited.
bool reap(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // An error other than EINTR, such as no such child, also counts as gone, so the loop
        // cannot spin on a child that was already reaped.
        if (r == pid || (r < 0 && errno != EINTR)) return true;
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::filesystem::path StandinProcess::binary() {
    return std::filesystem::path(TAVRO_BUILD_DIR) / "src" / "standin" / "tavro_standin";
}

StandinProcess::StandinProcess(StandinOptions options) {
    if (options.data_dir.empty()) {
        own_dir_ = std::make_unique<TempDir>();
        data_dir_ = own_dir_->path() / "data";
        log_path_ = own_dir_->path() / "standin.log";
    } else {
        data_dir_ = options.data_dir;
        // A caller's folder /x/data gets its log at /x/data.log, beside the folder rather than
        // inside it.
        log_path_ = data_dir_.parent_path() / (data_dir_.filename().string() + ".log");
    }

    std::vector<std::string> args = {binary().string(), "--port", "0", "--data", data_dir_.string()};
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    pid_ = start_child(args, {.output = log_path_});
    if (pid_ < 0) throw std::runtime_error("cannot start " + args[0]);

    // The service prints "listening on http://HOST:PORT" once it is bound.
    const auto until = Clock::now() + std::chrono::seconds(60);  // only a hung start takes that long
    while (port_ == 0) {
        const std::string text = log();
        const auto at = text.find("listening on http://");
        const auto eol = at == std::string::npos ? at : text.find('\n', at);
        if (eol != std::string::npos) {
            // stoi reads the digits after the last ':' on that line and stops at the newline.
            port_ = std::stoi(text.substr(text.rfind(':', eol) + 1, eol));
            break;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // It has already been reaped, so stop() in the destructor must not signal that pid
            // again.
            pid_ = -1;
            throw std::runtime_error("tavro_standin exited: " + text);
        }
        if (Clock::now() >= until) {
            stop();
            throw std::runtime_error("tavro_standin did not start: " + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

StandinProcess::~StandinProcess() { stop(); }

void StandinProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!reap(pid_, std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        reap(pid_, std::chrono::seconds(5));
    }
    pid_ = -1;
}

std::string StandinProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string StandinProcess::url(std::string_view path) const { return base_url() + std::string(path); }

std::string StandinProcess::log() const { return read_file(log_path_); }

}  // namespace tavro::test
