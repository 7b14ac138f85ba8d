#pragma once
// Direct synthesis: one request per unfinished task, in seq order, each
// answer awaited before the next; then the end of the run (merge_batch_audio).

#include "core/error.hpp"
#include "dubbing/run_context.hpp"

namespace tavro {

// The pause flag is read once before every task (force stop sets it too, so
// it acts as a pause here). Fails only on run-level faults: the client, no
// FFmpeg, the database; a failed request only fails its task.
Status run_batch_direct(const RunParams& params, const RunSeams& seams);

}  // namespace tavro
