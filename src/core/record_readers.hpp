#pragma once
// Strict readers of the records the program receives. Each returns the record
// or an Error whose message is the one-line reading error, for example
// "invalid type: null, expected a string at line 1 column 13".
//
// Two sources:
//  - a value the window shell already parsed (command arguments, one voice of
//    the voice list): members are seen once each, in ascending key order;
//    errors carry no position;
//  - JSON text (data files, service answer bodies): members in text order,
//    duplicates refused, a byte-order mark refused, "trailing characters"
//    after the value; every error ends with " at line {} column {}".

#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "core/records.hpp"

namespace tavro {

// ---- command arguments (every key required, except `crop`) ----
Result<std::vector<SubtitleFileItem>> read_subtitle_file_items(const nlohmann::json& argument);
Result<std::vector<OcrFileItem>> read_ocr_file_items(const nlohmann::json& argument);
Result<std::vector<DesignDraft>> read_design_drafts(const nlohmann::json& argument);

// ---- data files ----
// tts_design_drafts.json: a list of drafts, every key required.
Result<std::vector<DesignDraft>> read_design_drafts_file(std::string_view text);
// voice_meta.json and tts_design.json: every key optional.
Result<VoiceMetaFile> read_voice_meta_file(std::string_view text);
Result<TtsDesignConfig> read_tts_design_config(std::string_view text);

// ---- speech-service answers ----
Result<OcrResponse> read_ocr_response(std::string_view body);
Result<AsrResponse> read_asr_response(std::string_view body);
// The queued-synthesis answer: only task_id is required; an array form may
// leave off trailing fields.
Result<AsyncTaskInfo> read_async_task_info(std::string_view body);
// One element of the voice list: "voice_id" or "id" (not both) is required.
Result<VoiceEntry> read_voice_entry(const nlohmann::json& value);

}  // namespace tavro
