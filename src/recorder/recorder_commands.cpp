/*
 * Adapts the page's recorder commands to the Recorder held in the application state, turning each
 * failure into plain text carrying the outermost message only. Starting a recording picks the
 * folder and a file name from the current time here; stopping checks the finished file's length
 * and deletes recordings too short to use.
 */
#include "recorder/recorder_commands.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/text.hpp"
#include "core/unix_time.hpp"
#include "recorder/capture_sources.hpp"
#include "recorder/process_table.hpp"
#include "recorder/recorder.hpp"
#include "recorder/wav_writer.hpp"

namespace tavro {

namespace {

// Only a program that never created its recorder gets here.
std::expected<Recorder*, std::string> recorder_of(const AppHandle& app) {
    // A missing state or recorder is answered in English, not in the page's own texts.
    if (!app.state || !app.state->recorder) return std::unexpected(std::string("recorder not started"));
    return app.state->recorder.get();
}

constexpr double kShortestRecordingSeconds = 2.0;
constexpr std::string_view kRecordingTooShortText = "录音太短，请至少录 2 秒";

}  // namespace

std::expected<std::vector<CloneDevice>, std::string> list_clone_devices() {
    // A fresh ProcFsTable is built for every listing.
    const ProcFsTable processes;
    return to_text_result(list_capture_sources(processes));
}

std::expected<void, std::string> clone_start_monitor(const AppHandle& app, const CloneStartMonitorArgs& args) {
    auto recorder = recorder_of(app);
    if (!recorder) return std::unexpected(recorder.error());
    return to_text_result((*recorder)->start_monitor(args.device_id, args.device_kind));
}

std::expected<void, std::string> clone_stop_monitor(const AppHandle& app) {
    auto recorder = recorder_of(app);
    if (!recorder) return std::unexpected(recorder.error());
    (*recorder)->stop_monitor();
    return {};
}

std::expected<std::string, std::string> clone_start_record(const AppHandle& app, const CloneStartRecordArgs& args) {
    auto recorder = recorder_of(app);
    if (!recorder) return std::unexpected(recorder.error());
    const std::filesystem::path folder = app.state->output_dir / "clone_recordings";
    std::error_code ec;
    // An already existing folder is no error; start_recording creates the file's parent folder
    // again, which then finds it present.
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected("创建录音目录失败：" + os_error_text(ec));
    // The id is "rec_" followed by the current Unix time in milliseconds, and the file is named
    // after it.
    const std::string recording_id = "rec_" + std::to_string(unix_millis_now());
    RecordingRequest request{.device_id = args.device_id,
                             .device_name = args.device_name,
                             .device_kind = args.device_kind,
                             .recording_id = recording_id,
                             .file_path = folder / (recording_id + ".wav")};
    // Only the outermost message of the recorder's error reaches the page.
    if (auto started = (*recorder)->start_recording(request); !started)
        return std::unexpected(started.error().message());
    return path_display(request.file_path);
}

std::expected<std::string, std::string> clone_stop_record(const AppHandle& app) {
    auto recorder = recorder_of(app);
    if (!recorder) return std::unexpected(recorder.error());
    auto path = (*recorder)->stop_recording();
    if (!path) return std::unexpected(path.error().message());
    // The page never uses a recording under 2 s (its own count of whole
    // seconds never runs ahead of the file), so the file would only pile up.
    if (const auto seconds = wav_duration_seconds(*path); seconds && *seconds < kShortestRecordingSeconds) {
        std::error_code ec;
        std::filesystem::remove(*path, ec);
        return std::unexpected(std::string(kRecordingTooShortText));
    }
    return path_display(*path);
}

std::expected<RecorderStatus, std::string> clone_recorder_status(const AppHandle& app) {
    auto recorder = recorder_of(app);
    if (!recorder) return std::unexpected(recorder.error());
    return (*recorder)->status();
}

}  // namespace tavro
