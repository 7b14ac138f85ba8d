#pragma once
// The recorder's six commands, as the page calls them. Errors are the
// outermost message only.

#include <expected>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/records.hpp"

namespace tavro {

std::expected<std::vector<CloneDevice>, std::string> list_clone_devices();

struct CloneStartMonitorArgs {
    std::string device_id;
    std::string device_kind;
};
std::expected<void, std::string> clone_start_monitor(const AppHandle& app, const CloneStartMonitorArgs& args);
std::expected<void, std::string> clone_stop_monitor(const AppHandle& app);

struct CloneStartRecordArgs {
    std::string device_id;
    std::string device_name;
    std::string device_kind;
};
// Records into output_dir/clone_recordings/rec_{unix ms}.wav and answers that path.
std::expected<std::string, std::string> clone_start_record(const AppHandle& app, const CloneStartRecordArgs& args);
// Answers the finished recording's path. A recording under 2 s is deleted
// and answered with "录音太短，请至少录 2 秒".
std::expected<std::string, std::string> clone_stop_record(const AppHandle& app);
std::expected<RecorderStatus, std::string> clone_recorder_status(const AppHandle& app);

}  // namespace tavro
