#pragma once
// What both recognition batches are given: the command's arguments (the rows
// and the run's settings) and the run's surroundings.

#include <filesystem>
#include <vector>

#include "core/app_state.hpp"
#include "core/http_client.hpp"

namespace tavro {

// A start command's decoded arguments.
template <class Row, class Settings>
struct RecognitionBatchArgs {
    std::vector<Row> files;
    Settings settings;
};

// What a run works with besides its rows and settings; each batch adds the
// converter it needs.
struct RecognitionEnv {
    EventSink* events = nullptr;
    SharedFlag cancel_requested;        // read before each row: the current one finishes
    SharedFlag abandon_requested;       // a recognition cancel: kills the conversion, gives up the upload in flight
    std::filesystem::path temp_parent;  // where the run's private folder goes; "" = the system's
    HttpProfile http = http_profiles::recognition_batch;
};

// The surroundings of a run the page starts: the window's events, the shared
// stop flag and recognition's abandon flag, both cleared here (a cancel of an
// earlier run must not stop this one).
RecognitionEnv start_recognition_env(const AppHandle& app);

}  // namespace tavro
