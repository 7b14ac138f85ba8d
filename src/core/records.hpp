#pragma once
// The records exchanged with the page, the speech service and the data files.
// Field order is the JSON key order. Optional values are written as null.
// The JSON forms live in records_json.hpp (writers) and record_readers.hpp.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// ---- records the page sees (camelCase keys) ----

// Where a synthesis task stands (dubbing/task_move.hpp has the moves between
// these). The words are written only where a task meets the task database or
// the page's JSON; inside the program a status is this enum.
enum class TaskStatus { pending, queued, processing, done, failed, cancelled };

// "pending", "queued", "processing", "done", "failed", "cancelled".
constexpr std::string_view task_status_word(TaskStatus status) noexcept {
    switch (status) {
        case TaskStatus::pending: return "pending";
        case TaskStatus::queued: return "queued";
        case TaskStatus::processing: return "processing";
        case TaskStatus::done: return "done";
        case TaskStatus::failed: return "failed";
        case TaskStatus::cancelled: return "cancelled";
    }
    return "pending";
}

// The status a word names (exactly, case-sensitive); none for any other word.
constexpr std::optional<TaskStatus> task_status_of_word(std::string_view word) noexcept {
    for (const TaskStatus status : {TaskStatus::pending, TaskStatus::queued, TaskStatus::processing, TaskStatus::done,
                                    TaskStatus::failed, TaskStatus::cancelled}) {
        if (task_status_word(status) == word) return status;
    }
    return std::nullopt;
}

struct TaskItem {
    std::int64_t id = 0;
    std::string batch_id;                       // "batchId"
    std::int64_t seq = 0;
    std::string text;
    std::string voice_id;                       // "voiceId"
    double speed = 1.0;
    TaskStatus status = TaskStatus::pending;
    std::optional<std::string> audio_path;      // "audioPath"
    std::string message;
    std::optional<std::string> async_task_id;   // "asyncTaskId"
};

struct BatchItem {
    std::string id;
    std::string source_name;                    // "sourceName"
    std::string voice_id;                       // "voiceId"
    double speed = 1.0;
    std::optional<std::string> merged_path;     // "mergedPath"
    std::string status;
    std::int64_t task_count = 0;                // "taskCount"
};

struct BatchWithTasks {
    BatchItem batch;
    std::vector<TaskItem> tasks;
};

struct VoiceItem {
    std::string id;
    std::string name;
};

struct DesignDraft {
    std::string local_id;    // "localId"
    std::string voice_id;    // "voiceId"
    std::string text;
    std::string audio_path;  // "audioPath"
};

struct FfmpegStatus {
    bool installed = false;
    std::optional<std::string> path;
    std::string download_url;  // "download_url"
};

// One capture source the recorder can monitor and record.
struct CloneDevice {
    std::string id;
    std::string name;
    std::string kind;          // "input", "output" or "app"
    bool is_default = false;   // "isDefault"
};

// What the recorder is doing, polled by the page.
struct RecorderStatus {
    std::string state = "idle";                // "recording" or "idle"
    std::optional<std::string> device_id;      // "deviceId"
    std::optional<std::string> device_name;    // "deviceName"
    std::optional<std::string> device_kind;    // "deviceKind"
    std::optional<std::string> recording_id;   // "recordingId"
    std::optional<std::string> file_path;      // "filePath"
    double elapsed_secs = 0.0;                 // "elapsedSecs"
    std::string message;
    float peak_l = 0.0f;                       // "peakL"
    float peak_r = 0.0f;                       // "peakR"
    float hold_l = 0.0f;                       // "holdL"
    float hold_r = 0.0f;                       // "holdR"
    bool monitoring = false;
};

struct CloneReference {
    std::string suggested_voice_id;   // "suggestedVoiceId"
    std::string prompt_text;          // "promptText"
    std::string clipped_audio_path;   // "clippedAudioPath"
    std::int64_t clip_start_ms = 0;   // "clipStartMs"
    std::int64_t clip_end_ms = 0;     // "clipEndMs"
    std::string message;
};

struct SubtitleFileItem {
    std::string path;
    std::string folder;
    std::string file_name;  // "fileName"
    std::string srt_path;   // "srtPath"
    std::string status;
    double progress = 0.0;
    std::string message;
};

struct CropRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct OcrFileItem {
    std::string path;
    std::string folder;
    std::string file_name;   // "fileName"
    std::string md_path;     // "mdPath"
    std::string docx_path;   // "docxPath"
    std::optional<CropRect> crop;
    std::string status;
    double progress = 0.0;
    std::string message;
};

// ---- event payloads (camelCase keys) ----

struct PrepareProgressEvent {
    std::string phase;
    std::string batch_id;
    std::string source_name;
    std::string voice_id;
    double speed = 1.0;
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::optional<TaskItem> task;
    std::string message;
};

struct TtsProgressEvent {
    std::int64_t task_id = 0;
    TaskStatus status = TaskStatus::pending;
    double overall_progress = 0.0;
    std::uint64_t current_index = 0;
    std::uint64_t total = 0;
    std::string message;
    std::optional<std::string> audio_path;
    std::optional<std::string> merged_path;
    std::optional<double> task_progress;
};

struct TtsDoneEvent {
    std::uint64_t processed = 0;
    std::uint64_t failed = 0;
    std::uint64_t total = 0;
    bool cancelled = false;
    std::optional<std::string> merged_path;
};

struct PreviewProgressEvent {
    std::string voice_id;
    std::string voice_name;
    std::string status;
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::string message;
};

struct PreviewDoneEvent {
    std::uint64_t processed = 0;
    std::uint64_t failed = 0;
    std::uint64_t total = 0;
    std::vector<std::string> failures;
};

struct FileProgressEvent {
    std::string path;
    std::string status;
    double file_progress = 0.0;
    double overall_progress = 0.0;
    std::uint64_t current_index = 0;
    std::uint64_t total = 0;
    std::string message;
};

// How the rows of a recognition batch ended: the first keys of its done event.
struct RowCounts {
    std::uint64_t processed = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::uint64_t total = 0;  // rows handed in, reached or not
    bool cancelled = false;   // the cancel flag stopped the run before a row, or within one
};

struct SubtitleDoneEvent : RowCounts {};

struct OcrDoneEvent : RowCounts {
    // Initialised here so that {counts} leaves them empty without a warning.
    std::optional<std::string> merge_output = std::nullopt;
    std::optional<std::string> merge_error = std::nullopt;
};

// ---- speech-service answers and data files (snake_case keys) ----

struct AsyncTaskInfo {
    std::string task_id;
    std::optional<std::string> status;
    std::optional<std::string> status_code;
    std::optional<double> progress;
    std::optional<std::string> error;
};

struct VoiceEntry {
    std::string voice_id;  // read from "voice_id" or "id"
    std::optional<std::string> name;
    std::optional<std::string> label;
    std::optional<std::string> title;
    std::optional<std::string> ref_text;
};

// An answer member the program does not use: a value of an unexpected type
// ("model": null, "new_tokens": 12.0) reads as none instead of failing the
// whole answer.
template <class T>
struct Lenient {
    std::optional<T> value;
};

struct OcrResponse {
    std::string markdown;               // strict: the recognised text
    Lenient<std::string> model;
    Lenient<double> elapsed_sec;
    Lenient<double> new_tokens;         // any JSON number
};

struct AsrSegment {
    std::string text;
    std::optional<std::int64_t> start_ms;
    std::optional<std::int64_t> end_ms;
};

struct AsrResponse {
    std::string text;
    std::vector<AsrSegment> segments;
};

struct VoiceMetaFile {
    std::map<std::string, std::string> aliases;
};

struct TtsDesignVoice {
    std::string name;
    std::string instruct;
    std::string sample_text;
};

struct TtsDesignCategory {
    std::string category;
    std::string description;
    std::vector<TtsDesignVoice> voices;
};

struct TtsDesignEmotion {
    std::string tag;
    std::string text;
};

struct TtsDesignConfig {
    std::string description;
    std::vector<TtsDesignCategory> voice_list;
    std::vector<TtsDesignEmotion> emotion_suffix;
};

}  // namespace tavro
