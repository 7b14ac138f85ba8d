#pragma once
// JSON forms of the records in records.hpp.
//  - to_json(x): the compact form the page receives (every key, declaration
//    order, absent -> null, NaN/inf -> null, only ", \ and controls escaped).
//  - read_*: the strict readers with their exact error texts.
// Implemented in records_json.cpp (writer) and the reader modules.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/records.hpp"

namespace tavro {

// Compact writers: one per record and payload, plus lists of records.
std::string to_json(const TaskItem&);
std::string to_json(const BatchItem&);
std::string to_json(const BatchWithTasks&);
std::string to_json(const VoiceItem&);
std::string to_json(const DesignDraft&);
std::string to_json(const FfmpegStatus&);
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
std::string to_json(const TtsDesignConfig&);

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

}  // namespace tavro
