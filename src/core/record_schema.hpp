/*
 * Describes each record as a compile-time table: a name, a presence rule, and a tuple of Field
 * entries that pair a JSON key, and optionally an alias, with a pointer to member. TAVRO_SCHEMA
 * specialises Schema for one type, and the Record concept accepts any type that has such a
 * specialisation. for_each_field walks the tuple in declaration order and passes each Field with
 * its index to a callback. The readers use that index to track which fields were seen and the
 * presence rule to decide which ones are required. The writer uses the same order for its keys.
 */
#pragma once
// One description per record: its name, its JSON keys in declaration order
// and the member each key maps to. The compact/pretty writers and the strict
// readers both walk these tables, so no record's keys are spelled twice.

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/records.hpp"

namespace tavro::schema {

// T is the member's own type, so each entry of a record has its own Field type. That is why the
// entries sit in a tuple and are visited through for_each_field rather than a loop.
template <class R, class T>
struct Field {
    std::string_view key;
    T R::*member;
    // Empty means no alias, and the writer uses only key.
    std::string_view alias = {};  // a second accepted key when reading
};

// R and T are deduced from the member pointer. field("seq", &R::seq) inside TaskItem's schema
// gives Field<TaskItem, std::int64_t>.
template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member, std::string_view alias = {}) {
    return {key, member, alias};
}

// Which keys a reader insists on.
enum class Presence {
    // Front-end records: every key must occur, except those of an optional
    // type in object form (`crop` absent -> null); array form needs them all.
    all_required,
    // Service answers with one id: only the first key is required.
    first_required,
    // Data files and recognition answers: every key may be missing.
    all_optional,
};

// The primary template has no definition, so only types given a specialisation below satisfy
// Record.
template <class R>
struct Schema;  // specialised below for every record

// Only name and fields are checked. The readers also read presence, which every TAVRO_SCHEMA
// specialisation supplies.
template <class R>
concept Record = requires {
    Schema<R>::name;
    Schema<R>::fields;
};

// Only std::optional counts; a Lenient member is not optional here. Callers strip cv and reference
// qualifiers before asking.
template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// The number of tuple entries; for example, DesignDraft gives 4. The object reader sizes its seen
// array with this count.
template <Record R>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Schema<R>::fields)>>;

// `using R = Type` lets the field arguments write &R::member. name is the stringified type that
// appears in reading errors such as "struct OcrFileItem". presence_value must be a Presence
// enumerator name, since it is pasted after Presence::.
#define TAVRO_SCHEMA(Type, presence_value, ...)                                   \
    template <>                                                                   \
    struct Schema<Type> {                                                         \
        using R = Type;                                                           \
        static constexpr std::string_view name = #Type;                           \
        static constexpr Presence presence = Presence::presence_value;            \
        static constexpr auto fields = std::make_tuple(__VA_ARGS__);              \
    }

// ---- front-end records ----
TAVRO_SCHEMA(TaskItem, all_required,
             field("id", &R::id), field("batchId", &R::batch_id), field("seq", &R::seq),
             field("text", &R::text), field("voiceId", &R::voice_id), field("speed", &R::speed),
             field("status", &R::status), field("audioPath", &R::audio_path),
             field("message", &R::message), field("asyncTaskId", &R::async_task_id));
TAVRO_SCHEMA(BatchItem, all_required,
             field("id", &R::id), field("sourceName", &R::source_name), field("voiceId", &R::voice_id),
             field("speed", &R::speed), field("mergedPath", &R::merged_path), field("status", &R::status),
             field("taskCount", &R::task_count));
// Its members are themselves described records or vectors of them, so reading and writing recurse
// through the record overloads.
TAVRO_SCHEMA(BatchWithTasks, all_required, field("batch", &R::batch), field("tasks", &R::tasks));
TAVRO_SCHEMA(VoiceItem, all_required, field("id", &R::id), field("name", &R::name));
TAVRO_SCHEMA(DesignDraft, all_required,
             field("localId", &R::local_id), field("voiceId", &R::voice_id), field("text", &R::text),
             field("audioPath", &R::audio_path));
TAVRO_SCHEMA(FfmpegStatus, all_required,
             field("installed", &R::installed), field("path", &R::path),
             field("download_url", &R::download_url));
TAVRO_SCHEMA(CloneDevice, all_required,
             field("id", &R::id), field("name", &R::name), field("kind", &R::kind),
             field("isDefault", &R::is_default));
TAVRO_SCHEMA(RecorderStatus, all_required,
             field("state", &R::state), field("deviceId", &R::device_id), field("deviceName", &R::device_name),
             field("deviceKind", &R::device_kind), field("recordingId", &R::recording_id),
             field("filePath", &R::file_path), field("elapsedSecs", &R::elapsed_secs),
             field("message", &R::message), field("peakL", &R::peak_l), field("peakR", &R::peak_r),
             field("holdL", &R::hold_l), field("holdR", &R::hold_r), field("monitoring", &R::monitoring));
TAVRO_SCHEMA(CloneReference, all_required,
             field("suggestedVoiceId", &R::suggested_voice_id), field("promptText", &R::prompt_text),
             field("clippedAudioPath", &R::clipped_audio_path), field("clipStartMs", &R::clip_start_ms),
             field("clipEndMs", &R::clip_end_ms), field("message", &R::message));
// The reader refuses strings for progress here because it is a double, and every key must be
// present in both forms.
TAVRO_SCHEMA(SubtitleFileItem, all_required,
             field("path", &R::path), field("folder", &R::folder), field("fileName", &R::file_name),
             field("srtPath", &R::srt_path), field("status", &R::status), field("progress", &R::progress),
             field("message", &R::message));
TAVRO_SCHEMA(CropRect, all_required,
             field("x", &R::x), field("y", &R::y), field("width", &R::width), field("height", &R::height));
// crop is the only optional-typed member of this record, so in object form it alone may be left
// out; in array form all 9 elements are needed.
TAVRO_SCHEMA(OcrFileItem, all_required,
             field("path", &R::path), field("folder", &R::folder), field("fileName", &R::file_name),
             field("mdPath", &R::md_path), field("docxPath", &R::docx_path), field("crop", &R::crop),
             field("status", &R::status), field("progress", &R::progress), field("message", &R::message));

// ---- event payloads ----
TAVRO_SCHEMA(PrepareProgressEvent, all_required,
             field("phase", &R::phase), field("batchId", &R::batch_id), field("sourceName", &R::source_name),
             field("voiceId", &R::voice_id), field("speed", &R::speed), field("current", &R::current),
             field("total", &R::total), field("task", &R::task), field("message", &R::message));
// status is the TaskStatus enum, and the writer emits it as its word.
TAVRO_SCHEMA(TtsProgressEvent, all_required,
             field("taskId", &R::task_id), field("status", &R::status),
             field("overallProgress", &R::overall_progress), field("currentIndex", &R::current_index),
             field("total", &R::total), field("message", &R::message), field("audioPath", &R::audio_path),
             field("mergedPath", &R::merged_path), field("taskProgress", &R::task_progress));
TAVRO_SCHEMA(TtsDoneEvent, all_required,
             field("processed", &R::processed), field("failed", &R::failed), field("total", &R::total),
             field("cancelled", &R::cancelled), field("mergedPath", &R::merged_path));
TAVRO_SCHEMA(PreviewProgressEvent, all_required,
             field("voiceId", &R::voice_id), field("voiceName", &R::voice_name), field("status", &R::status),
             field("current", &R::current), field("total", &R::total), field("message", &R::message));
TAVRO_SCHEMA(PreviewDoneEvent, all_required,
             field("processed", &R::processed), field("failed", &R::failed), field("total", &R::total),
             field("failures", &R::failures));
TAVRO_SCHEMA(FileProgressEvent, all_required,
             field("path", &R::path), field("status", &R::status), field("fileProgress", &R::file_progress),
             field("overallProgress", &R::overall_progress), field("currentIndex", &R::current_index),
             field("total", &R::total), field("message", &R::message));
TAVRO_SCHEMA(SubtitleDoneEvent, all_required,
             field("processed", &R::processed), field("skipped", &R::skipped), field("failed", &R::failed),
             field("total", &R::total), field("cancelled", &R::cancelled));
TAVRO_SCHEMA(OcrDoneEvent, all_required,
             field("processed", &R::processed), field("skipped", &R::skipped), field("failed", &R::failed),
             field("total", &R::total), field("cancelled", &R::cancelled),
             field("mergeOutput", &R::merge_output), field("mergeError", &R::merge_error));

// ---- speech-service answers ----
TAVRO_SCHEMA(AsyncTaskInfo, first_required,
             field("task_id", &R::task_id), field("status", &R::status), field("status_code", &R::status_code),
             field("progress", &R::progress), field("error", &R::error));
// The alias puts "voice_id" and "id" on one field, and first_required makes that field the only
// required one. Giving both keys is a duplicate.
TAVRO_SCHEMA(VoiceEntry, first_required,
             field("voice_id", &R::voice_id, "id"), field("name", &R::name), field("label", &R::label),
             field("title", &R::title), field("ref_text", &R::ref_text));
// Every key may be absent, so a missing markdown reads as an empty string. The Lenient members
// never fail the answer.
TAVRO_SCHEMA(OcrResponse, all_optional,
             field("markdown", &R::markdown), field("model", &R::model), field("elapsed_sec", &R::elapsed_sec),
             field("new_tokens", &R::new_tokens));
// start_ms and end_ms accept null or an integer that fits int64; a float is an invalid type.
TAVRO_SCHEMA(AsrSegment, all_optional,
             field("text", &R::text), field("start_ms", &R::start_ms), field("end_ms", &R::end_ms));
TAVRO_SCHEMA(AsrResponse, all_optional, field("text", &R::text), field("segments", &R::segments));

// ---- data files ----
TAVRO_SCHEMA(VoiceMetaFile, all_optional, field("aliases", &R::aliases));
// These three schemas nest: the config holds categories, which hold voices, and every level may
// omit any key.
TAVRO_SCHEMA(TtsDesignVoice, all_optional,
             field("name", &R::name), field("instruct", &R::instruct), field("sample_text", &R::sample_text));
TAVRO_SCHEMA(TtsDesignCategory, all_optional,
             field("category", &R::category), field("description", &R::description), field("voices", &R::voices));
TAVRO_SCHEMA(TtsDesignEmotion, all_optional, field("tag", &R::tag), field("text", &R::text));
TAVRO_SCHEMA(TtsDesignConfig, all_optional,
             field("description", &R::description), field("voice_list", &R::voice_list),
             field("emotion_suffix", &R::emotion_suffix));

#undef TAVRO_SCHEMA

// Calls fn(field, index) for every field of R in declaration order.
template <Record R, class Fn>
constexpr void for_each_field(Fn&& fn) {
    // std::apply unpacks the tuple, and the comma fold evaluates its operands left to right, so
    // the index goes 0, 1, 2 in declaration order.
    std::apply(
        [&](const auto&... fields) {
            std::size_t index = 0;
            (fn(fields, index++), ...);
        },
        Schema<R>::fields);
}

}  // namespace tavro::schema
