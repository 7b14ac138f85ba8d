/*
 * Turns a device id and kind into a running record stream on the sound server. plan_stream picks
 * the source and sample format. open_capture_source then creates, configures and connects the
 * pa_stream, and waits on the session until it is ready. PulseCaptureStream serves the capture
 * loop by pumping the session and peeking and dropping fragments. For "app", find_app_stream tries
 * each capture candidate and picks one sink input in that process's tree. Error texts are built
 * from the caller's OpenWording.
 */
#include "recorder/pulse_capture.hpp"

#include <fmt/format.h>
#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/error.h>
#include <pulse/stream.h>

#include <algorithm>
#include <chrono>

#include "recorder/app_sources.hpp"
#include "recorder/pulse_listing.hpp"

namespace tavro {

namespace {

// Only a request: with FIX_RATE the device's own rate replaces it, and the actual rate is read
// back once the stream is ready.
constexpr std::uint32_t kDeviceRequestRate = 48000;
// App streams get no FIX flags, so the server resamples them to this rate.
constexpr std::uint32_t kAppRate = 44100;

Error worded(const std::string& prefix, std::string system_text) {
    // An empty prefix yields the server's text alone.
    return Error(prefix.empty() ? system_text : prefix + system_text);
}

// The last attempt's error wins when every candidate fails.
Result<AppStreamTarget> try_candidate(PulseSession& session, const ProcessTable& processes, ProcessId candidate) {
    // Each failure names the candidate pid, so the surviving error tells which process was tried
    // last.
    const auto activation_failed = [&](const std::string& why) {
        return fail(fmt::format("应用音频激活失败(pid={}): {}", candidate, why));
    };
    auto inputs = list_sink_inputs(session);
    if (!inputs) return activation_failed(inputs.error().message());
    // Ranking example: of a corked input 3 and a playing input 7, 7 wins; of two playing inputs 4
    // and 2, 2 wins.
    const SinkInputRow* chosen = nullptr;
    for (const SinkInputRow& row : *inputs) {
        // Skips inputs without a pid and inputs outside the candidate's tree; a child of the
        // candidate still matches.
        if (!row.stream.pid || !is_in_process_tree(processes, *row.stream.pid, candidate)) continue;
        // A playing stream first, then the lowest index.
        if (chosen == nullptr || (row.stream.active && !chosen->stream.active) ||
            (row.stream.active == chosen->stream.active && row.index < chosen->index))
            chosen = &row;
    }
    if (chosen == nullptr) return activation_failed("该进程没有正在播放的音频流");
    // The sink is looked up to learn which monitor source carries what the chosen input plays.
    auto sink = find_sink_by_index(session, chosen->sink);
    if (!sink) return activation_failed(sink.error().message());
    return AppStreamTarget{chosen->index, sink->monitor_source};
}

// What to ask the server for, and where.
struct StreamPlan {
    std::string source;
    SampleFormat sample = SampleFormat::float32;
    // Set only by app plans; its presence later selects the s16 format, the monitor binding and
    // the flags.
    std::optional<std::uint32_t> monitored_input;
};

Result<StreamPlan> plan_stream(PulseSession& session, const std::string& id, const std::string& kind,
                               const ProcessTable& processes, const OpenWording& wording) {
    // An output is recorded through its sink's monitor source.
    if (kind == "output") {
        auto sink = find_sink_by_name(session, id);
        if (!sink) return std::unexpected(worded(wording.device_failed, sink.error().message()));
        return StreamPlan{sink->monitor_source, SampleFormat::float32, std::nullopt};
    }
    if (kind == "app") {
        const auto pid = parse_app_source_id(id);
        // A malformed app id fails with the fixed invalid-id text, ignoring the wording.
        if (!pid) return fail(kInvalidAppIdText);
        auto target = find_app_stream(session, processes, *pid);
        if (!target) return std::unexpected(std::move(target.error()));
        return StreamPlan{target->monitor_source, SampleFormat::s16, target->sink_input};
    }
    // Any other kind, "input" included, opens the id directly as a source name.
    return StreamPlan{id, SampleFormat::float32, std::nullopt};
}

Error stream_open_error(const OpenWording& wording, bool app, std::string system_text) {
    if (!app) return worded(wording.device_failed, std::move(system_text));
    // The record wording keeps the fixed text as the message and the server's text as its cause;
    // otherwise both join into one string.
    if (wording.app_cause_only) return Error(wording.app_stream_failed, Error(std::move(system_text)));
    return worded(wording.app_stream_failed, std::move(system_text));
}

}  // namespace

Result<AppStreamTarget> find_app_stream(PulseSession& session, const ProcessTable& processes, ProcessId pid) {
    // capture_candidates always lists at least the root, so a try's result always replaces this.
    // The loop stops at the first success.
    Result<AppStreamTarget> last = fail("应用音频激活失败");
    for (ProcessId candidate : capture_candidates(processes, pid)) {
        last = try_candidate(session, processes, candidate);
        if (last) break;
    }
    return last;
}

Result<std::unique_ptr<PulseCaptureStream>> open_capture_source(PulseSession& session, const std::string& device_id,
                                                                 const std::string& device_kind,
                                                                 const ProcessTable& processes,
                                                                 const OpenWording& wording) {
    auto plan = plan_stream(session, device_id, device_kind, processes, wording);
    if (!plan) return std::unexpected(std::move(plan.error()));
    // Whether a monitored input exists decides the format, rate, flags and error wording below.
    const bool app = plan->monitored_input.has_value();

    pa_sample_spec spec{};
    spec.format = app ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
    spec.rate = app ? kAppRate : kDeviceRequestRate;
    // Two channels are requested; FIX_CHANNELS lets a device's own count replace this, while an
    // app stream stays stereo.
    spec.channels = 2;
    pa_stream* raw = pa_stream_new(session.context(), "Tavro_TTS capture", &spec, nullptr);
    if (raw == nullptr) return std::unexpected(worded(wording.stream_failed, session.last_error_text()));
    // Owned from here on, so each early return below disconnects as needed and unrefs through the
    // destructor.
    std::unique_ptr<PulseCaptureStream> stream(new PulseCaptureStream(session, raw));
    // Binds the record stream to one sink input, so only that input's sound is captured instead of
    // the whole sink's mix.
    if (app && pa_stream_set_monitor_stream(raw, *plan->monitored_input) < 0)
        return std::unexpected(stream_open_error(wording, true, session.last_error_text()));

    // About 10 ms per fragment: the server's default is about 2 s, which
    // would make the meter jump every 2 s. With the FIX flags the size is
    // reckoned from the requested spec, close enough.
    pa_buffer_attr attr;
    // A value of -1 leaves these fields to the server; for a record stream, fragsize sets the
    // delivery size. For example, 10 ms of 48000 Hz stereo float is 480 frames × 8 bytes = 3840
    // bytes.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY |
        (app ? PA_STREAM_DONT_MOVE : (PA_STREAM_FIX_RATE | PA_STREAM_FIX_CHANNELS)));
    if (pa_stream_connect_record(raw, plan->source.c_str(), &attr, flags) < 0)
        return fail("启动采集失败：" + session.last_error_text());
    // Set only after a successful connect, so disconnect() and the destructor disconnect only a
    // connected stream.
    stream->connected_ = true;

    auto ready = session.wait_until(
        [raw] {
            const pa_stream_state_t state = pa_stream_get_state(raw);
            // Also stops on the ending states, so a refused stream fails at once instead of at the
            // deadline.
            return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
        },
        "打开音频设备");
    if (!ready) return std::unexpected(std::move(ready.error()));
    if (pa_stream_get_state(raw) != PA_STREAM_READY)
        return std::unexpected(stream_open_error(wording, app, session.last_error_text()));

    const pa_sample_spec* actual = pa_stream_get_sample_spec(raw);
    // The sample format follows the request; only the channel count and rate come from the server.
    stream->format_ = StreamFormat{app ? SampleFormat::s16 : SampleFormat::float32, actual->channels, actual->rate};
    return stream;
}

PulseCaptureStream::~PulseCaptureStream() {
    disconnect();
    // Drops the reference taken by pa_stream_new, after the stream is disconnected.
    pa_stream_unref(stream_);
}

void PulseCaptureStream::disconnect() {
    if (!connected_) return;
    connected_ = false;
    pa_stream_disconnect(stream_);
}

Status PulseCaptureStream::pump() {
    const bool alive = session_.pump();
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    // A dead context or an ended stream is reported as an error carrying the server's last error
    // text.
    if (!alive || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) return fail(session_.last_error_text());
    return {};
}

Result<std::optional<Fragment>> PulseCaptureStream::peek() {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) return fail(session_.last_error_text());
    // Null data with zero bytes means nothing is buffered: an empty optional, not an error. Null
    // data with nonzero bytes is still returned as a fragment.
    if (data == nullptr && bytes == 0) return std::optional<Fragment>();
    return std::optional<Fragment>(Fragment{static_cast<const std::byte*>(data), bytes});
}

Status PulseCaptureStream::drop() {
    if (pa_stream_drop(stream_) < 0) return fail(session_.last_error_text());
    return {};
}

}  // namespace tavro
