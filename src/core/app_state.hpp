#pragma once
// The one shared state of the process, and the handle every job receives.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/claim_set.hpp"
#include "core/database.hpp"
#include "core/events.hpp"
#include "core/poison_mutex.hpp"
#include "core/service_routes.hpp"

namespace tavro {

struct Recorder;  // audio capture state, owned by the recorder subsystem
class CommandExecutor;  // the command runtime (core/job_runner.hpp)
class Dialogs;    // system file dialogs (core/desktop.hpp), given by the window shell
class Launcher;   // file manager and default handlers (core/desktop.hpp), likewise
struct UpdateServices;  // update source and running downloads (updates/update_services.hpp)

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using SharedDb = std::shared_ptr<PoisonableMutex<Database>>;

struct AppState {
    std::filesystem::path output_dir;  // data/tts_output
    // "Stop after the current unit", one flag for every batch.
    //  - Set by cancel_generate (暂停), force_stop_generate, cancel_asr,
    //    cancel_ocr, and by the program's exit.
    //  - Cleared by start_generate (dubbing/generate_start.cpp) and by the
    //    start of a recognition batch (recognition/batch_setup.cpp), so a stop
    //    meant for an earlier run does not stop the new one. A start thereby
    //    also drops a stop that another running batch has not seen yet.
    //  - Read by the dubbing runs (submit nothing new, wait for what the
    //    service holds, then merge what is finished) and by both recognition
    //    batches before each file.
    // So a stop of one batch ends every batch running then, each after its
    // current unit: a dubbing pause ends a recognition batch after its current
    // file, and cancelling speech recognition also pauses dubbing and ends an
    // image batch. Anything that goes further belongs to one feature and has
    // its own flag below.
    SharedFlag cancel_requested = std::make_shared<std::atomic<bool>>(false);
    // Dubbing's own: force_stop_generate and the exit. The run gives up its
    // requests in flight and ends without waiting for the service (tasks keep
    // their service ids for the next run). Cleared by start_generate.
    SharedFlag force_stop_requested = std::make_shared<std::atomic<bool>>(false);
    // Recognition's own: cancel_asr, cancel_ocr and the exit. The batches
    // kill the FFmpeg conversion and give up the upload in flight, and that
    // row ends cancelled. Cleared by the start of a recognition batch.
    SharedFlag recognition_abandon_requested = std::make_shared<std::atomic<bool>>(false);
    // Set once, when the window has gone and the program ends its work; never
    // cleared. A dubbing run leaves its merge to the next run rather than
    // start one.
    SharedFlag closing = std::make_shared<std::atomic<bool>>(false);
    SharedDb db;
    // Batches a synthesis run works on now: one run per batch.
    std::shared_ptr<ClaimSet> running_batches = std::make_shared<ClaimSet>();
    std::shared_ptr<Recorder> recorder;
};

// What command handlers and jobs are given: the shared state, where events go,
// and the program's folders.
struct AppHandle {
    std::shared_ptr<AppState> state;
    std::shared_ptr<EventSink> events = std::make_shared<NullEventSink>();
    std::filesystem::path exe_dir;   // folder of the running executable
    std::filesystem::path data_dir;  // exe_dir / "data"
    std::shared_ptr<Dialogs> dialogs;    // null until the window shell exists
    std::shared_ptr<Launcher> launcher;  // null until the window shell exists
    // Runs the page's commands (worker pool and own threads). Owned by whoever
    // serves the page and outlives every call it accepts; jobs never use it.
    CommandExecutor* executor = nullptr;
    // What the version tab's rows share (update source, running downloads).
    // Made by the window shell; null in a handle that serves no version tab.
    std::shared_ptr<UpdateServices> update_services;
    // Serialises read-change-write of the JSON data files in data/.
    std::shared_ptr<std::mutex> data_files_lock = std::make_shared<std::mutex>();
    // The service a missing or blank endpoint means. The program never
    // changes it; tests point it at a fake, so what they check does not
    // depend on whatever answers on that port of the machine.
    std::string default_service_base = std::string(kDefaultServiceBase);

    // `route` (a service_route) on the default service.
    std::string default_endpoint(std::string_view route) const { return default_service_base + std::string(route); }
};

}  // namespace tavro
