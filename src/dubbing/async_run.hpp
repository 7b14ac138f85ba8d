#pragma once
// Queued synthesis: up to `concurrency` tasks handed to the service as queued
// tasks at once, their states polled in cycles, finished audio downloaded;
// pause, force stop and resume from the service task ids kept in the rows.

#include "core/error.hpp"
#include "dubbing/run_context.hpp"

namespace tavro {

inline constexpr std::chrono::milliseconds kCycleShortPause{150};   // a task finished or failed
inline constexpr std::chrono::milliseconds kCycleLongPause{1200};   // nothing changed

// Fails only on run-level faults (client, FFmpeg, database); service and
// network failures become task states and events.
Status run_batch_async(const RunParams& params, const RunSeams& seams);

}  // namespace tavro
