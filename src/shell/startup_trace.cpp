/*
 * Stamps start-up moments with the time since the kernel started the process and logs them at
 * debug level. Marks made before the logger exists wait in order until the first mark after it
 * appears.
 */
#include "shell/startup_trace.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "core/logging.hpp"
#include "core/proc_stat.hpp"

namespace tavro {

namespace {

// Field 22 of /proc/<pid>/stat: start time in clock ticks since boot.
double process_start_seconds() {
    // Field 22, counted from 1, sits at index 19 when the list begins with field 3.
    constexpr std::size_t kStartTime = 22 - 3;
    const auto fields = proc_stat_fields(::getpid());
    // An unreadable or short stat gives 0, so times then count from boot.
    if (!fields || fields->size() <= kStartTime) return 0;
    return std::strtod((*fields)[kStartTime].c_str(), nullptr) / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace

double ms_since_process_start() {
    static const double start = process_start_seconds();
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);  // the clock the start time is counted on
    return (double(now.tv_sec) + double(now.tv_nsec) / 1e9 - start) * 1000.0;
}

void StartupTrace::mark(std::string_view moment) {
    auto logger = spdlog::get(kLoggerName);
    // With debug off, any buffered marks are dropped as well.
    if (logger && !logger->should_log(spdlog::level::debug)) {
        unlogged_.clear();
        return;
    }
    unlogged_.emplace_back(std::string(moment), ms_since_process_start());
    if (!logger) return;
    for (const auto& [name, ms] : unlogged_) logger->debug("start-up: {} at {:.1f} ms", name, ms);
    unlogged_.clear();
}

void StartupTrace::mark_once(std::string_view moment) {
    if (auto logger = spdlog::get(kLoggerName); logger && !logger->should_log(spdlog::level::debug)) return;
    if (std::find(seen_.begin(), seen_.end(), moment) != seen_.end()) return;
    seen_.emplace_back(moment);
    mark(moment);
}

}  // namespace tavro
