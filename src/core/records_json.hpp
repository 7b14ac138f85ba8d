#pragma once
// JSON text forms of the records in records.hpp.
//  - to_json(x): the compact form the page receives (every key, declaration
//    order, absent -> null, NaN/inf -> null, only ", \ and controls escaped).
//  - *_file_text(x): the pretty forms of the data files in data/.
// The strict readers live in record_readers.hpp. Writing never fails and
// never throws; text that is not valid UTF-8 is written with U+FFFD.

#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"

namespace tavro {

// Compact writers: one per record and payload, plus lists of records.
std::string to_json(const TaskItem&);
std::string to_json(const BatchItem&);
std::string to_json(const BatchWithTasks&);
std::string to_json(const std::optional<BatchWithTasks>&);  // "null" when absent
std::string to_json(const VoiceItem&);
std::string to_json(const DesignDraft&);
std::string to_json(const FfmpegStatus&);
std::string to_json(const CloneDevice&);
std::string to_json(const RecorderStatus&);
std::string to_json(const CloneReference&);
std::string to_json(const SubtitleFileItem&);
std::string to_json(const CropRect&);
std::string to_json(const OcrFileItem&);
std::string to_json(const PrepareProgressEvent&);
std::string to_json(const TtsProgressEvent&);
std::string to_json(const TtsDoneEvent&);
std::string to_json(const PreviewProgressEvent&);
std::string to_json(const PreviewDoneEvent&);
std::string to_json(const FileProgressEvent&);
std::string to_json(const SubtitleDoneEvent&);
std::string to_json(const OcrDoneEvent&);
std::string to_json(const TtsDesignConfig&);  // the answer of load_tts_design

template <class T>
std::string to_json(const std::vector<T>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        out += to_json(list[i]);
    }
    out += ']';
    return out;
}

// tts_design_drafts.json: two-space pretty form, LF line ends, no final LF;
// "[]" for an empty list.
std::string design_drafts_file_text(const std::vector<DesignDraft>& drafts);

// voice_meta.json: pretty, no final LF. Without aliases it is exactly
// "{\n  \"aliases\": {}\n}".
std::string voice_meta_file_text(const VoiceMetaFile& meta);

// tts_design.json: pretty, ending with one LF.
std::string tts_design_file_text(const TtsDesignConfig& config);

}  // namespace tavro
