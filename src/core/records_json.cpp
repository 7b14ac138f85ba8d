/*
 * Turns records into JSON text by passing each one to record_writer::write in one of two styles.
 * The compact style is for the page's payloads and the pretty style is for the data files. Each
 * to_json overload forwards through the compact helper, and the file-text functions go through the
 * pretty helper. Only the optional batch and the design-config file add anything of their own.
 */
#include "core/records_json.hpp"

#include "core/record_writer.hpp"

namespace tavro {
namespace {

// The single place that picks the compact style, so every to_json payload shares one format.
template <class T>
std::string compact(const T& value) {
    return record_writer::write(value, json::Writer::Style::compact);
}

// Used only by the *_file_text functions, which produce file contents rather than page answers.
template <class T>
std::string pretty(const T& value) {
    return record_writer::write(value, json::Writer::Style::pretty);
}

}  // namespace

std::string to_json(const TaskItem& v) { return compact(v); }
std::string to_json(const BatchItem& v) { return compact(v); }
std::string to_json(const BatchWithTasks& v) { return compact(v); }
// An empty optional skips the writer and yields the JSON literal null, so the page still receives
// a valid value.
std::string to_json(const std::optional<BatchWithTasks>& v) { return v ? compact(*v) : "null"; }
std::string to_json(const VoiceItem& v) { return compact(v); }
std::string to_json(const DesignDraft& v) { return compact(v); }
std::string to_json(const FfmpegStatus& v) { return compact(v); }
std::string to_json(const CloneDevice& v) { return compact(v); }
std::string to_json(const RecorderStatus& v) { return compact(v); }
std::string to_json(const CloneReference& v) { return compact(v); }
std::string to_json(const SubtitleFileItem& v) { return compact(v); }
std::string to_json(const CropRect& v) { return compact(v); }
std::string to_json(const OcrFileItem& v) { return compact(v); }
std::string to_json(const PrepareProgressEvent& v) { return compact(v); }
std::string to_json(const TtsProgressEvent& v) { return compact(v); }
std::string to_json(const TtsDoneEvent& v) { return compact(v); }
std::string to_json(const PreviewProgressEvent& v) { return compact(v); }
std::string to_json(const PreviewDoneEvent& v) { return compact(v); }
std::string to_json(const FileProgressEvent& v) { return compact(v); }
std::string to_json(const SubtitleDoneEvent& v) { return compact(v); }
std::string to_json(const OcrDoneEvent& v) { return compact(v); }
std::string to_json(const TtsDesignConfig& v) { return compact(v); }

std::string design_drafts_file_text(const std::vector<DesignDraft>& drafts) { return pretty(drafts); }

std::string voice_meta_file_text(const VoiceMetaFile& meta) { return pretty(meta); }

// Unlike the other two file texts, this one appends one LF, so the file ends with a newline.
std::string tts_design_file_text(const TtsDesignConfig& config) { return pretty(config) + "\n"; }

}  // namespace tavro
