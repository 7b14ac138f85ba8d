/*
 * Builds the two inputs of a run. The seams hold real pauses, clocks and lookups, and the
 * parameters are taken from an application handle.
 */
#include "dubbing/run_context.hpp"

#include <thread>

#include "core/ffmpeg_lookup.hpp"
#include "dubbing/batch_store.hpp"

namespace tavro {

RunSeams RunSeams::defaults() {
    RunSeams seams;
    seams.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    seams.clock = [] { return std::chrono::steady_clock::now(); };
    seams.now = [] { return now_unix_seconds(); };
    // The same HTTP profile the struct uses by default.
    seams.http = http_profiles::synthesis;
    seams.find_ffmpeg = [] { return tavro::find_ffmpeg(); };
    return seams;
}

// The flags, database and output folder come from the handle's state, so the run shares them with
// the rest of the application. Concurrency is stored as given.
RunParams run_params_for(const AppHandle& app, std::string batch_id, std::string endpoint, bool async_mode,
                         std::uint32_t concurrency) {
    RunParams params;
    params.app = app;
    params.cancel_requested = app.state->cancel_requested;
    params.force_stop_requested = app.state->force_stop_requested;
    params.db = app.state->db;
    params.output_dir = app.state->output_dir;
    params.batch_id = std::move(batch_id);
    params.endpoint = std::move(endpoint);
    params.async_mode = async_mode;
    params.concurrency = concurrency;
    return params;
}

}  // namespace tavro
