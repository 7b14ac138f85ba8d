/*
 * Runs the two capture thread bodies on the sound server. Each body connects a session tied to the
 * stop flag, opens the target with its own wording, calls opened, then runs the capture loop. The
 * recording body also writes a WAV file through a sink, and it decides whether a stream that ended
 * early still leaves a finished file.
 */
#include "recorder/capture_workers.hpp"

#include "recorder/capture_loop.hpp"
#include "recorder/pulse_capture.hpp"
#include "recorder/pulse_session.hpp"
#include "recorder/wav_writer.hpp"

namespace tavro {

namespace {

// Recording errors put a prefix before each step's server text. For one application's stream, the
// fixed text stands alone and the server's text becomes its cause.
const OpenWording kRecordWording{
    .device_failed = "打开音频设备失败：",
    .stream_failed = "初始化音频流失败：",
    .app_stream_failed = "无法录制该应用的音频流",
    .app_cause_only = true,
};

// A monitor passes the server's text on alone, except for one application's stream.
const OpenWording kMonitorWording{
    .device_failed = "",
    .stream_failed = "",
    .app_stream_failed = "监听应用音频流失败：",
    .app_cause_only = false,
};

}  // namespace

Status record_worker(const CaptureTarget& target, const std::filesystem::path& file, CaptureShared& shared,
                     LevelMeter& meter, const OpenedSignal& opened) {
    // The session watches shared.stop, so a stop request cuts short the waits while connecting and
    // opening.
    auto session = PulseSession::connect(&shared.stop);
    if (!session) return std::unexpected(std::move(session.error()));
    ProcFsTable processes;
    auto stream = open_capture_source(**session, target.device_id, target.device_kind, processes, kRecordWording);
    if (!stream) return std::unexpected(std::move(stream.error()));
    const StreamFormat format = (*stream)->format();
    // Replaces the 48000 default with the rate the server settled on, before any frame is written.
    shared.stream_rate.store(format.rate);

    // The file takes the stream's actual channel count and rate, not the requested ones.
    auto writer = WavWriter::create(file, format.channels, format.rate);
    if (!writer) return fail("创建 WAV 文件失败：" + writer.error().message());
    // Sent only once both the source and the file are open; any earlier return leaves it unsent.
    opened();

    PacketConverter converter(format);
    WavSink sink(*writer, shared.frame_count);
    auto ran = run_capture_loop(**stream, converter, meter, shared.stop, &sink, pause_between_passes);
    // Three outcomes: the loop failed while the sink did not (the stream ended), the sink failed
    // while writing, or the loop succeeded.
    if (!ran && !sink.failed()) {
        // The stream ended under the recording: what was recorded is whole
        // and stays usable once its header is brought up to date.
        if (auto finished = writer->finish(); !finished) return finished;
        // Set only after finish succeeds, so file_kept never marks a file whose header was left
        // stale.
        shared.file_kept.store(true);
        // The loop's error is still returned, now only as the reason the recording ended.
        return ran;
    }
    // On a write error the writer closes itself, keeping what was written.
    if (!ran) return ran;
    (*stream)->disconnect();
    return writer->finish();
}

Status monitor_worker(const CaptureTarget& target, CaptureShared& shared, LevelMeter& meter,
                      const OpenedSignal& opened) {
    // Opens the target the same way as a recording, but writes nothing and leaves stream_rate
    // alone.
    auto session = PulseSession::connect(&shared.stop);
    if (!session) return std::unexpected(std::move(session.error()));
    ProcFsTable processes;
    auto stream = open_capture_source(**session, target.device_id, target.device_kind, processes, kMonitorWording);
    if (!stream) return std::unexpected(std::move(stream.error()));
    opened();
    PacketConverter converter((*stream)->format());
    // A null sink means packets only feed the meter.
    auto ran = run_capture_loop(**stream, converter, meter, shared.stop, nullptr, pause_between_passes);
    (*stream)->disconnect();
    return ran;
}

CaptureWorkers sound_server_workers() { return {record_worker, monitor_worker}; }

}  // namespace tavro
