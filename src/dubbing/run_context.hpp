#pragma once
// What a synthesis run of one batch works with: the shared state it reads and
// writes, the run's arguments, and the few things tests replace (the pauses
// between queued cycles and the clock they advance, the time stamps of row
// writes, the HTTP time limit and where FFmpeg is found).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/http_client.hpp"
#include "core/speech_service.hpp"

namespace tavro {

inline constexpr std::string_view kNoFfmpegText =
    "未找到 FFmpeg，无法合并音频。请到 设置 → 版本检测 → FFmpeg 组件 一键下载";

struct RunSeams {
    // Waits between queued cycles.
    std::function<void(std::chrono::milliseconds)> sleep;
    // The time that decides when a refused task may be tried again.
    std::function<std::chrono::steady_clock::time_point()> clock;
    // Unix seconds written to updated_at.
    std::function<std::int64_t()> now;
    HttpProfile http = http_profiles::synthesis;
    std::function<std::optional<std::filesystem::path>()> find_ffmpeg;

    // Real pauses, the system clock, the 1800 s client and the FFmpeg lookup.
    static RunSeams defaults();
};

struct RunParams {
    AppHandle app;  // events go to app.events
    SharedFlag cancel_requested;
    SharedFlag force_stop_requested;
    SharedDb db;
    std::filesystem::path output_dir;
    std::string batch_id;
    std::string endpoint;
    bool async_mode = true;
    std::uint32_t concurrency = 5;  // 1..10
};

// The run parameters of a handle: its shared flags, database and output folder.
RunParams run_params_for(const AppHandle& app, std::string batch_id, std::string endpoint, bool async_mode,
                         std::uint32_t concurrency);

}  // namespace tavro
