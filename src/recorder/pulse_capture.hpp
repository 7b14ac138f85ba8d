#pragma once
// Opening a capture source on the sound server, by kind, and reading it as
// a FragmentSource.
//  - "input" (and any unknown kind): the source named by the id.
//  - "output": the monitor of the sink named by the id.
//  - "app": one playback stream of the process "app:{pid}" (or of a process
//    of its family), through a monitor stream of that sink input.
// Devices are asked for 32-bit float at their own rate and channel count;
// one application's stream for 16-bit stereo at 44.1 kHz, converted by the
// server.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "recorder/capture_loop.hpp"
#include "recorder/process_table.hpp"
#include "recorder/pulse_session.hpp"
#include "recorder/sample_convert.hpp"

struct pa_stream;

namespace tavro {

// The words a worker puts before the server's text for each failing step.
// An empty prefix passes the server's text on alone.
struct OpenWording {
    std::string device_failed;      // the source cannot be found or opened
    std::string stream_failed;      // the stream cannot be created
    std::string app_stream_failed;  // one application's monitor stream cannot be opened
    bool app_cause_only = false;    // app_stream_failed alone, the server's text as its cause
};

class PulseCaptureStream final : public FragmentSource {
public:
    ~PulseCaptureStream() override;
    PulseCaptureStream(const PulseCaptureStream&) = delete;
    PulseCaptureStream& operator=(const PulseCaptureStream&) = delete;

    // The rate and channel count the server settled on.
    const StreamFormat& format() const { return format_; }

    Status pump() override;
    Result<std::optional<Fragment>> peek() override;
    Status drop() override;
    // Stops the stream; data not yet delivered is lost (about one fragment).
    void disconnect();

    friend Result<std::unique_ptr<PulseCaptureStream>> open_capture_source(
        PulseSession& session, const std::string& device_id, const std::string& device_kind,
        const ProcessTable& processes, const OpenWording& wording);

private:
    PulseCaptureStream(PulseSession& session, pa_stream* stream) : session_(session), stream_(stream) {}

    PulseSession& session_;
    pa_stream* stream_;
    StreamFormat format_;
    bool connected_ = false;
};

// Opens the source and waits (within the session's deadline) until the
// stream runs. "app" ids that do not parse fail with "无效的应用音频源 ID".
Result<std::unique_ptr<PulseCaptureStream>> open_capture_source(PulseSession& session, const std::string& device_id,
                                                                 const std::string& device_kind,
                                                                 const ProcessTable& processes,
                                                                 const OpenWording& wording);

// The sink input of one process family to capture and the source carrying
// its sink's sound: "应用音频激活失败(pid={pid}): …" when the process plays nothing.
struct AppStreamTarget {
    std::uint32_t sink_input = 0;
    std::string monitor_source;
};
Result<AppStreamTarget> find_app_stream(PulseSession& session, const ProcessTable& processes, ProcessId pid);

inline constexpr const char* kInvalidAppIdText = "无效的应用音频源 ID";

}  // namespace tavro
