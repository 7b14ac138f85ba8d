#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "core/proc_stat.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"

extern char** environ;

namespace tavro {

namespace {


struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    bool actions_ready = false, attr_ready = false;
    ~SpawnSetup() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attr_ready) posix_spawnattr_destroy(&attr);
    }
};

// Reads what is available on `fd` into `sink`, stopping once `sink` holds
// more than `limit`; false at end of stream.
bool drain(int fd, std::string& sink, std::size_t limit) {
    char buffer[65536];
    while (sink.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            sink.append(buffer, static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) < sizeof buffer) return true;
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;  // any other error ends the stream
    }
    return true;
}

// This process's environment with the given changes applied, as "NAME=value" texts.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool changed = std::any_of(changes.begin(), changes.end(),
                                         [&](const auto& change) { return change.first == name; });
        if (!changed) entries.emplace_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value) entries.push_back(name + "=" + *value);
    return entries;
}

// The parent and process group of process `pid` (fields 4 and 5 of
// /proc/<pid>/stat); nothing when it is gone.
std::optional<std::pair<pid_t, pid_t>> parent_and_group(pid_t pid) {
    const auto fields = proc_stat_fields(pid);
    if (!fields || fields->size() < 3) return std::nullopt;
    pid_t parent = 0, group = 0;
    const auto read = [](const std::string& text, pid_t& value) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() && end == text.data() + text.size();
    };
    if (!read((*fields)[1], parent) || !read((*fields)[2], group)) return std::nullopt;
    return std::pair{parent, group};
}

}  // namespace

std::size_t end_child_process_groups() {
    const pid_t self = ::getpid();
    std::size_t ended = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
        const auto ids = parent_and_group(pid);
        if (!ids || ids->first != self || ids->second != pid) continue;
        // Should its runner reap it just now, a group of that number could
        // only exist again if a new process took the number and made a group
        // of its own in the same instant.
        if (::kill(-pid, SIGKILL) == 0) ++ended;
    }
    return ended;
}

bool is_executable_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::size_t start = 0;
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string_view::npos) end = search_path.size();
        const std::string_view folder = search_path.substr(start, end - start);
        const std::filesystem::path candidate =
            (folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder)) / std::string(name);
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    return find_program(name, path ? std::string_view(path) : std::string_view("/usr/local/bin:/usr/bin:/bin"));
}

Result<ProcessResult> run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty()) return fail(os_error_text(EINVAL));
    std::string program = argv[0];
    if (program.find('/') == std::string::npos) {
        const auto found = find_program(program);
        if (!found) return fail(os_error_text(ENOENT));
        program = found->string();
    }

    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

    SpawnSetup setup;
    if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return fail(os_error_text(rc));
    setup.actions_ready = true;
    if (int rc = posix_spawnattr_init(&setup.attr); rc != 0) return fail(os_error_text(rc));
    setup.attr_ready = true;
    // dup2 clears close-on-exec on the targets; every other descriptor of ours
    // is close-on-exec or closed by the file actions below.
    int rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO);
    // Its own process group, so a timeout also ends what it started; default
    // signal handling and an empty mask, whatever this process has set.
    sigset_t empty_mask, default_signals;
    sigemptyset(&empty_mask);
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    sigaddset(&default_signals, SIGINT);
    sigaddset(&default_signals, SIGTERM);
    if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                                 POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attr, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &empty_mask);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &default_signals);
    if (rc != 0) return fail(os_error_text(rc));

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    std::vector<std::string> env_entries;
    std::vector<char*> env;
    char** envp = environ;
    if (!options.environment.empty()) {
        env_entries = child_environment(options.environment);
        for (auto& entry : env_entries) env.push_back(entry.data());
        env.push_back(nullptr);
        envp = env.data();
    }

    pid_t pid = -1;
    // glibc's posix_spawn reports exec failures (missing file, bad interpreter)
    // as its own return value.
    rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, args.data(), envp);
    if (rc != 0) return fail(os_error_text(rc));
    out_write.reset();
    err_write.reset();
    ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);

    ProcessResult result;
    using Clock = std::chrono::steady_clock;
    const auto deadline = options.timeout ? std::optional(Clock::now() + *options.timeout) : std::nullopt;
    // Whether anything may end the child early, so that its exit is polled
    // instead of waited for.
    const bool watched = deadline || options.stop;
    constexpr long long kStopCheckMs = 50;
    const std::size_t limit = options.max_output.value_or(std::numeric_limits<std::size_t>::max() - 1);
    // Records why the child must be ended now, if it must.
    const auto must_end = [&] {
        if (result.out.size() > limit || result.err.size() > limit) result.output_capped = true;
        else if (options.stop && options.stop->load()) result.stopped = true;
        else if (deadline && Clock::now() >= *deadline) result.timed_out = true;
        return result.output_capped || result.stopped || result.timed_out;
    };
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        if (must_end()) break;
        long long wait_ms = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            wait_ms = std::clamp<long long>(left, 0, 60'000);
        }
        if (options.stop) wait_ms = wait_ms < 0 ? kStopCheckMs : std::min(wait_ms, kStopCheckMs);
        pollfd fds[2];
        nfds_t count = 0;
        if (out_open) fds[count++] = {out_read.get(), POLLIN, 0};
        if (err_open) fds[count++] = {err_read.get(), POLLIN, 0};
        const int ready = ::poll(fds, count, static_cast<int>(wait_ms));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t k = 0; k < count; ++k) {
            if (fds[k].revents == 0) continue;
            if (fds[k].fd == out_read.get()) out_open = drain(out_read.get(), result.out, limit);
            else err_open = drain(err_read.get(), result.err, limit);
        }
    }
    // Both streams are closed; a child can still be running (it closed them
    // itself), so the time limit and the stop flag also cover the wait for
    // its exit.
    int status = 0;
    bool reaped = false;
    while (watched && !result.timed_out && !result.stopped && !result.output_capped) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            reaped = true;
            break;
        }
        if (done < 0 && errno != EINTR) return result;  // reaped elsewhere: nothing more to learn
        if (!must_end()) ::usleep(5000);
    }
    if (result.timed_out || result.stopped || result.output_capped) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    if (!reaped) {
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return result;
        }
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
    return result;
}

}  // namespace tavro
