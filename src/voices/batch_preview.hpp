#pragma once
// Making the previews of many voices in one run with a few worker threads.
// Each voice reports through "preview-progress"; the run ends with one
// "preview-done", sent before the command answers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/job_runner.hpp"

namespace tavro {

struct PreviewQueueEntry {
    std::string voice_id;    // trimmed, never empty
    std::string voice_name;  // shown in the messages
};

// Pairs every id with the name at the same position of the lists as given,
// then drops the blank ids: a blank id in the middle never shifts the later
// names onto other voices. A missing or blank name is replaced by the id.
std::vector<PreviewQueueEntry> pair_preview_entries(const std::vector<std::string>& voice_ids,
                                                    const std::vector<std::string>& voice_names);

struct BatchPreviewRun {
    std::filesystem::path output_dir;
    std::string endpoint;
    std::string preview_text;
    bool force_refresh = false;
    std::vector<PreviewQueueEntry> entries;
    std::uint32_t workers = 5;  // clamped to 1..10 again
};

// Runs the workers ("preview-worker" threads, each with its own connection)
// until the queue is empty, then sends "preview-done". A voice's failure is
// reported in its events only. Errors (no "preview-done"): "创建 HTTP 客户端失败",
// "无法启动批量试听线程：{}", "批量试听线程异常退出". Every started worker has
// ended before this returns, on success and on every error.
Status run_batch_preview(const AppHandle& app, const BatchPreviewRun& run,
                         const ThreadFactory& factory = system_thread_factory());

struct BatchPreviewVoicesArgs {
    std::vector<std::string> voice_ids;
    std::optional<std::vector<std::string>> voice_names;
    std::optional<std::string> endpoint;
    std::optional<bool> force_refresh;
    std::optional<std::uint32_t> concurrency;
};
// batch_preview_voices {voiceIds, voiceNames?, endpoint?, forceRefresh?, concurrency?}:
// "暂无可生成的音色" when no id is left after trimming (no events); the worker
// count is `concurrency` clamped to 1..10, or the stored async_concurrency
// (5 when unreadable). The dispatcher runs the run on a "tavro-blocking" thread.
Result<BatchPreviewRun> check_batch_preview_voices(const AppHandle& app, BatchPreviewVoicesArgs args);
// The check, then the run, on the calling thread.
Status batch_preview_voices(const AppHandle& app, const BatchPreviewVoicesArgs& args);

}  // namespace tavro
