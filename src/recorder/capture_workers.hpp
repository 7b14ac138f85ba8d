#pragma once
// The bodies of the recorder's threads: a recording opens a source and
// writes it to a WAV file while feeding the meter; a monitor only feeds the
// meter. Each runs on its own thread until its stop flag is set and returns
// success, or its first error (the outermost message is meant for the user).
// A recording whose stream ends under it finishes its file first (see
// CaptureShared::file_kept).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "recorder/level_meter.hpp"

namespace tavro {

// The source a thread opens, as the page named it.
struct CaptureTarget {
    std::string device_id;
    std::string device_kind;
};

// The values a capture thread shares with the recorder.
struct CaptureShared {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> frame_count{0};    // frames written so far
    std::atomic<std::uint64_t> stream_rate{48000};  // the source's rate, once known
    // Set by a recording whose stream ended under it (the sound server died,
    // the recorded program stopped playing) once it finished the file: the
    // file holds everything recorded until then, and the error it returns
    // only says why it ended.
    std::atomic<bool> file_kept{false};
    // Set by the recorder, together with the reason in its message, once the
    // thread ended without being asked to.
    std::atomic<bool> ended{false};
};

// Tells the starting recorder that the source is open (and, for a
// recording, the file created), so it need not wait longer.
using OpenedSignal = std::function<void()>;

using RecordBody = std::function<Status(const CaptureTarget&, const std::filesystem::path& file, CaptureShared&,
                                        LevelMeter&, const OpenedSignal&)>;
using MonitorBody = std::function<Status(const CaptureTarget&, CaptureShared&, LevelMeter&, const OpenedSignal&)>;

// What the recorder starts its threads with; tests give fakes.
struct CaptureWorkers {
    RecordBody record;
    MonitorBody monitor;
};

// The workers on the desktop's sound server.
Status record_worker(const CaptureTarget& target, const std::filesystem::path& file, CaptureShared& shared,
                     LevelMeter& meter, const OpenedSignal& opened);
Status monitor_worker(const CaptureTarget& target, CaptureShared& shared, LevelMeter& meter,
                      const OpenedSignal& opened);
CaptureWorkers sound_server_workers();

}  // namespace tavro
