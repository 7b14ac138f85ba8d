#pragma once
// The speech service's image recognition request and its answer.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/records.hpp"

namespace tavro {

struct OcrRequest {
    std::string endpoint;  // used exactly as given
    bool filter_imgtags = true;
    std::uint32_t max_new_tokens = 0;
};

// POSTs the form file (streamed from `upload`, named after it, no content
// type), filter_imgtags ("true"/"false"), max_new_tokens, and reads the
// answer. Errors: "无法读取图片文件 {upload}", "无法连接 OCR 服务：{endpoint}",
// "读取 OCR 返回失败", "OCR 返回 {status}: {detail}",
// "OCR 返回字段格式不匹配：{error}；返回预览：{preview}".
Result<OcrResponse> recognize_image(const HttpClient& client, const OcrRequest& request,
                                    const std::filesystem::path& upload);

}  // namespace tavro
