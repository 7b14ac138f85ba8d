#pragma once
// What the sound server reports about its devices and playback streams,
// each read as one request on a session's thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "recorder/app_sources.hpp"
#include "recorder/pulse_session.hpp"

namespace tavro {

struct ServerDefaults {
    std::string source;  // default source name ("" when none)
    std::string sink;    // default sink name ("" when none)
};

struct DeviceRow {
    std::string name;         // the id the recorder opens
    std::string description;  // the friendly name, possibly blank
    std::string monitor_source;  // sinks: the source that carries what they play
};

// A playback stream with what capture needs besides PlaybackStream.
struct SinkInputRow {
    std::uint32_t index = 0;
    std::uint32_t sink = 0;
    PlaybackStream stream;
};

Result<ServerDefaults> read_server_defaults(PulseSession& session);
// Sources that are not monitors of a sink: microphones, line-ins, virtual sources.
Result<std::vector<DeviceRow>> list_input_sources(PulseSession& session);
Result<std::vector<DeviceRow>> list_sinks(PulseSession& session);
Result<std::vector<SinkInputRow>> list_sink_inputs(PulseSession& session);
Result<DeviceRow> find_sink_by_name(PulseSession& session, const std::string& name);
Result<DeviceRow> find_sink_by_index(PulseSession& session, std::uint32_t index);

}  // namespace tavro
