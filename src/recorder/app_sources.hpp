#pragma once
// The "app" entries of the capture source list: one per root process that
// plays sound, named after the stream or the program.

#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "recorder/process_table.hpp"

namespace tavro {

// One playback stream as the sound server reports it.
struct PlaybackStream {
    std::optional<ProcessId> pid;             // absent when not reported or unparsable
    bool event_sound = false;                 // media.role "event": the desktop's own sounds
    bool active = false;                      // not corked
    std::optional<std::string> display_name;  // application.name
};

// Skips event sounds and streams without a process; merges by root process
// (an active stream, and a named one, win); names a nameless root "进程 {pid}";
// sorts active first, then by name bytes; marks inactive ones "（会话）".
std::vector<CloneDevice> app_sources(const std::vector<PlaybackStream>& streams, const ProcessTable& table);

// The process id of an "app:{pid}" source: decimal digits with one optional
// leading "+", fitting 32 bits, not 0.
std::optional<ProcessId> parse_app_source_id(std::string_view id);

}  // namespace tavro
