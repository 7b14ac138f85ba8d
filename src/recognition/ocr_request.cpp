#include "recognition/ocr_request.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "core/record_readers.hpp"
#include "core/text.hpp"
#include "recognition/recognition_answer.hpp"

namespace tavro {

namespace fs = std::filesystem;

Result<OcrResponse> recognise_image(const HttpClient& client, const OcrRequest& request, const fs::path& upload) {
    // libcurl opens the file only while sending and would report a missing
    // one as a failed send; the batch names it instead.
    const int fd = ::open(upload.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("无法读取图片文件 {}", path_display(upload)), Error(os_error_text(errno)));
    ::close(fd);

    const std::string file_name = upload.has_filename() ? path_display(upload.filename()) : std::string("image.png");
    HttpRequest http{HttpMethod::post,
                     request.endpoint,
                     {HttpPart::file_on_disk("file", file_name, upload),
                      HttpPart::text("filter_imgtags", request.filter_imgtags ? "true" : "false"),
                      HttpPart::text("max_new_tokens", std::to_string(request.max_new_tokens))}};
    auto response = client.send(http);
    if (!response) {
        if (response.error().kind == HttpFailure::body) return fail("读取 OCR 返回失败", to_error(response.error()));
        return fail(fmt::format("无法连接 OCR 服务：{}", request.endpoint), to_error(response.error()));
    }
    const std::string cleaned = clean_answer_text(*response);
    if (auto status = check_answer_status("OCR", response->status, cleaned); !status)
        return std::unexpected(status.error());
    return parse_recognition_answer("OCR", cleaned, [](std::string_view text) { return read_ocr_response(text); });
}

}  // namespace tavro
