#pragma once
// Every event the program sends to the page, named once. The page lists the
// same names with their payloads in ui/src/events.ts, and
// tests/core/page_events_test.cpp compares the two lists in both directions,
// so an event renamed on one side only fails a test and not a click.
// EventSink::send takes a PageEvent, so no sender can spell a name of its own.

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace tavro {

enum class PageEvent {
    prepare_progress,          // dubbing: one step of splitting a text into tasks
    tts_progress,              // dubbing: one step of one task of a run
    tts_done,                  // dubbing: the run is over
    preview_progress,          // voices: one voice of a batch of previews
    preview_done,              // voices: the batch of previews is over
    subtitle_progress,         // speech recognition: one step of one file
    subtitle_done,             // speech recognition: the batch is over
    ocr_progress,              // image recognition: one step of one file
    ocr_done,                  // image recognition: the batch is over
    ffmpeg_download_progress,  // FFmpeg component: bytes received so far
    ffmpeg_download_finished,  // FFmpeg component: installed, or why not
    update_download,           // window: a step of downloading an update
};

// Each event with its name on the wire, in the order of the enum.
inline constexpr std::array<std::pair<PageEvent, std::string_view>, 12> kPageEvents{{
    {PageEvent::prepare_progress, "prepare-progress"},
    {PageEvent::tts_progress, "tts-progress"},
    {PageEvent::tts_done, "tts-done"},
    {PageEvent::preview_progress, "preview-progress"},
    {PageEvent::preview_done, "preview-done"},
    {PageEvent::subtitle_progress, "subtitle-progress"},
    {PageEvent::subtitle_done, "subtitle-done"},
    {PageEvent::ocr_progress, "ocr-progress"},
    {PageEvent::ocr_done, "ocr-done"},
    {PageEvent::ffmpeg_download_progress, "ffmpeg-download-progress"},
    {PageEvent::ffmpeg_download_finished, "ffmpeg-download-finished"},
    {PageEvent::update_download, "shell:update-download"},
}};

constexpr std::string_view event_name(PageEvent event) noexcept {
    return kPageEvents[static_cast<std::size_t>(event)].second;
}

// event_name indexes the table by the enum's value.
static_assert([] {
    for (std::size_t i = 0; i < kPageEvents.size(); ++i) {
        if (static_cast<std::size_t>(kPageEvents[i].first) != i) return false;
    }
    return static_cast<std::size_t>(PageEvent::update_download) + 1 == kPageEvents.size();
}());

}  // namespace tavro
