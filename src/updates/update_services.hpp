#pragma once
// What the version tab's commands share for the whole run: where updates and
// the FFmpeg component come from, and the downloads now running. The window
// shell makes one and puts it in AppHandle::update_services; copies of the handle
// share it.

#include <atomic>
#include <expected>
#include <memory>
#include <string>

#include "core/app_state.hpp"
#include "updates/running_downloads.hpp"
#include "updates/update_source.hpp"

namespace tavro {

struct UpdateServices {
    // The update service and key that updates and the FFmpeg component use.
    SharedUpdateSource source;
    // The component and update downloads now running: cancelled from the
    // page, and all of them at exit.
    RunningDownloads downloads;
    // One FFmpeg component download at a time.
    std::atomic<bool> ffmpeg_download_busy{false};
};

// The handle's update services; an error text in a handle that has none
// (a program that never made them).
std::expected<std::shared_ptr<UpdateServices>, std::string> update_services_of(const AppHandle& app);

}  // namespace tavro
