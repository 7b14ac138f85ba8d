#include "recorder/recorder_commands.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/text.hpp"
#include "recorder/capture_sources.hpp"
#include "recorder/process_table.hpp"
#include "recorder/recorder.hpp"

namespace tavro {

namespace {

// Only a program that never created its recorder gets here.
std::expected<Recorder*, std::string> recorder_of(const AppHandle& app) {
    if (!app.state || !app.state->recorder) return std::unexpected(std::string("recorder not started"));
    return app.state->recorder.get();
}

std::int64_t unix_millis_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : ms;
}

}  // namespace

std::expected<std::vector<CloneDevice>, std::string> list_clone_devices() {
    const ProcFsTable processes;
    return to_text_result(list_capture_sources(processes));
}

std::expected<void, std::string> clone_start_monitor(const AppHandle& app, const std::string& device_id,
                                                     const std::string& device_kind) {
    auto recorder = recorder_of(app);
    if (!recorder) return std::unexpected(recorder.error());
    return to_text_result((*recorder)->start_monitor(device_id, device_kind));
}

std::expected<void, std::string> clone_stop_monitor(const AppHandle& app) {
    auto recorder = recorder_of(app);
    if (!recorder) return std::unexpected(recorder.error());
    (*recorder)->stop_monitor();
    return {};
}

std::expected<std::string, std::string> clone_start_record(const AppHandle& app, const std::string& device_id,
                                                           const std::string& device_name,
                                                           const std::string& device_kind) {
    auto recorder = recorder_of(app);
    if (!recorder) return std::unexpected(recorder.error());
    const std::filesystem::path folder = app.state->output_dir / "clone_recordings";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected("创建录音目录失败：" + os_error_text(ec));
    const std::string recording_id = "rec_" + std::to_string(unix_millis_now());
    RecordingRequest request{device_id, device_name, device_kind, recording_id, folder / (recording_id + ".wav")};
    if (auto started = (*recorder)->start_recording(request); !started)
        return std::unexpected(started.error().message());
    return path_display(request.file_path);
}

std::expected<std::string, std::string> clone_stop_record(const AppHandle& app) {
    auto recorder = recorder_of(app);
    if (!recorder) return std::unexpected(recorder.error());
    auto path = (*recorder)->stop_recording();
    if (!path) return std::unexpected(path.error().message());
    return path_display(*path);
}

std::expected<RecorderStatus, std::string> clone_recorder_status(const AppHandle& app) {
    auto recorder = recorder_of(app);
    if (!recorder) return std::unexpected(recorder.error());
    return (*recorder)->status();
}

}  // namespace tavro
