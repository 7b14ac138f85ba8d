#pragma once
// The recorder: at most one level monitor or one recording at a time, the
// shared level meter, and the last capture error, polled by the page.
//
// Four parts, each behind its own lock: the meter, the recording slot, the
// monitor slot and the last message. Only start_recording and status() nest
// locks (the recording slot's, then the message's). The control operations
// (starting and stopping) are serialised by one more lock, so two
// overlapping starts can never leave a thread running unregistered; status()
// takes only the part locks and none of them is held across a wait, so it
// never blocks.
//
// A thread that ends by itself after its start-up wait counts as ended: an
// ended monitor is no monitor (`monitoring` false, and starting it again
// really starts it), and the error of either kind of thread goes into
// `message` as it ends. A recording that ended stays registered (its fields
// shown, `state` "idle", `elapsedSecs` no longer growing, `message` saying
// why) until it is stopped. When its stream ended under it (the sound server
// died, the recorded program stopped playing) the file is finished and stop
// answers it like any recording; otherwise stop fails with the reason.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/records.hpp"
#include "recorder/capture_thread.hpp"
#include "recorder/capture_workers.hpp"
#include "recorder/level_meter.hpp"

namespace tavro {

struct RecordingRequest {
    std::string device_id;
    std::string device_name;
    std::string device_kind;
    std::string recording_id;
    std::filesystem::path file_path;
};

// Every member may be called from any thread.
struct Recorder {
public:
    explicit Recorder(CaptureWorkers workers);
    ~Recorder();  // stops and joins whatever still runs
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // No-op while a recording runs or when this very source is monitored.
    Status start_monitor(const std::string& device_id, const std::string& device_kind);
    // Never fails; resets the meter unless a recording runs.
    void stop_monitor();
    Status start_recording(const RecordingRequest& request);
    // The finished file's path.
    Result<std::filesystem::path> stop_recording();
    RecorderStatus status() const;

private:
    struct ActiveRecording {
        RecordingRequest request;
        std::shared_ptr<CaptureShared> shared;
        std::unique_ptr<CaptureThread> thread;
        std::uint32_t sample_rate = 1;
    };
    struct MonitorWorker {
        std::string device_id;
        std::string device_kind;
        std::shared_ptr<CaptureShared> shared;
        std::unique_ptr<CaptureThread> thread;
    };

    void stop_monitor_locked();
    // Starts a thread and waits out its start-up; the waits are the start-up
    // allowance measured from the thread's start.
    Result<std::unique_ptr<CaptureThread>> start_thread(CaptureThread::Body body, const char* refused_text,
                                                        const char* crash_text, std::shared_ptr<CaptureShared> shared,
                                                        std::chrono::milliseconds allowance);
    void set_message(std::string text);

    CaptureWorkers workers_;
    std::mutex control_;
    LevelMeter meter_;
    mutable std::mutex recording_mutex_;
    std::optional<ActiveRecording> recording_;
    mutable std::mutex monitor_mutex_;
    std::optional<MonitorWorker> monitor_;
    mutable std::mutex message_mutex_;
    std::string last_message_;
};

// The recorder on the desktop's sound server.
std::shared_ptr<Recorder> make_recorder();

}  // namespace tavro
