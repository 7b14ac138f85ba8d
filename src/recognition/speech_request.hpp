#pragma once
// The speech service's recognition request of the batch and its answer.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/records.hpp"

namespace tavro {

struct SpeechRequest {
    std::string endpoint;  // used exactly as given
    std::string language;
    bool timestamps = false;
    std::uint32_t max_segment_chars = 0;
};

// POSTs the form file (streamed from `wav`, named after it), language,
// timestamps ("true"/"false"), max_segment_chars, and reads the answer.
// Errors: "无法读取上传文件 {wav}", "无法连接 ASR 服务：{endpoint}",
// "读取 ASR 返回失败", "ASR 返回 {status}: {detail}",
// "ASR 返回字段格式不匹配：{error}；返回预览：{preview}".
Result<AsrResponse> recognize_speech(const HttpClient& client, const SpeechRequest& request,
                                     const std::filesystem::path& wav);

}  // namespace tavro
