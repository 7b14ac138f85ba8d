/*
 * Lists capture sources over one sound server session: server defaults, input sources, sinks and
 * sink inputs are read in turn. The result lists inputs, then outputs, then apps. A failure to
 * list inputs or sinks ends the call with a prefixed message, while missing defaults or streams
 * only leave out the default marks or the app entries.
 */
#include "recorder/capture_sources.hpp"

#include "core/text.hpp"
#include "recorder/pulse_listing.hpp"
#include "recorder/pulse_session.hpp"

namespace tavro {

namespace {

constexpr const char* kEnumerateFailed = "枚举音频设备失败：";

// A blank friendly name becomes "音频设备 {i}", i counting the kept devices of that kind.
void append_devices(const std::vector<DeviceRow>& rows, const char* kind, const std::string& default_name,
                    std::vector<CloneDevice>& out) {
    // i is the row's index among all rows of this kind, so a blank third row becomes "音频设备 2".
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DeviceRow& row = rows[i];
        std::string name = trim(row.description).empty() ? "音频设备 " + std::to_string(i) : row.description;
        // An empty default name marks no device, even one whose own name is empty.
        out.push_back({row.name, std::move(name), kind, !default_name.empty() && row.name == default_name});
    }
}

// This adds the enumeration prefix to the message and keeps the original error as the cause.
template <class T>
Result<T> enumerated(Result<T> result) {
    if (result) return result;
    const std::string text = kEnumerateFailed + result.error().message();
    return fail(text, std::move(result.error()));
}

}  // namespace

Result<std::vector<CloneDevice>> list_capture_sources(const ProcessTable& processes) {
    auto session = PulseSession::connect();
    // A connection failure is returned unchanged, with its own message.
    if (!session) return std::unexpected(std::move(session.error()));
    PulseSession& pulse = **session;
    // Without defaults nothing is marked default; the listing goes on.
    const ServerDefaults defaults = read_server_defaults(pulse).value_or(ServerDefaults{});
    auto inputs = enumerated(list_input_sources(pulse));
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    auto sinks = enumerated(list_sinks(pulse));
    if (!sinks) return std::unexpected(std::move(sinks.error()));
    // A failure while collecting programs only leaves them out.
    const auto streams = list_sink_inputs(pulse).value_or(std::vector<SinkInputRow>{});

    std::vector<CloneDevice> devices;
    append_devices(*inputs, "input", defaults.source, devices);
    append_devices(*sinks, "output", defaults.sink, devices);
    std::vector<PlaybackStream> playing;
    for (const SinkInputRow& row : streams) playing.push_back(row.stream);
    // The app entries are added after all devices.
    for (CloneDevice& app : app_sources(playing, processes)) devices.push_back(std::move(app));
    return devices;
}

}  // namespace tavro
