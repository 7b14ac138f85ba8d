#pragma once
// What the batch preview benchmarks share: the program's state as a batch
// preview sees it, with its output folder in a private folder, and the run
// that previews a list of voices.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "support/test_support.hpp"
#include "voices/batch_preview.hpp"
#include "voices/preview_text.hpp"

namespace tavro::bench {

// Counts the events; never keeps them (the page does the showing).
class CountingSink final : public EventSink {
public:
    void send(PageEvent, std::string) noexcept override { ++events; }
    std::atomic<long> events{0};
};

// The program as a batch preview sees it; its output folder is removed with
// `dir`.
struct PreviewBench {
    test::TempDir dir;
    std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
    AppHandle app = [this] {
        AppHandle handle;
        handle.events = sink;
        handle.state = std::make_shared<AppState>();
        handle.state->output_dir = dir.path() / "tts_output";
        return handle;
    }();

    const std::filesystem::path& output_dir() const { return app.state->output_dir; }

    // A preview of every voice in `ids` with the default text, `workers` at a
    // time, against the synthesis endpoint `endpoint`.
    BatchPreviewRun run_of(std::string endpoint, const std::vector<std::string>& ids, std::uint32_t workers) const {
        BatchPreviewRun run;
        run.output_dir = output_dir();
        run.endpoint = std::move(endpoint);
        run.preview_text = std::string(kDefaultPreviewText);
        run.entries = pair_preview_entries(ids, {});
        run.workers = workers;
        return run;
    }
};

}  // namespace tavro::bench
