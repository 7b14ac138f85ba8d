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
    SharedFlag cancel_requested = std::make_shared<std::atomic<bool>>(false);
    SharedFlag force_stop_requested = std::make_shared<std::atomic<bool>>(false);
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
