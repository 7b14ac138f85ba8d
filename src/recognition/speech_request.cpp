#include "recognition/speech_request.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "core/record_readers.hpp"
#include "core/text.hpp"
#include "recognition/recognition_answer.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// libcurl opens the file only while sending and would report a missing one
// as a failed send; the batch names it instead.
Status check_readable(const fs::path& wav) {
    const int fd = ::open(wav.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("无法读取上传文件 {}", path_display(wav)), Error(os_error_text(errno)));
    ::close(fd);
    return {};
}

}  // namespace

Result<AsrResponse> recognise_speech(const HttpClient& client, const SpeechRequest& request, const fs::path& wav) {
    if (auto readable = check_readable(wav); !readable) return std::unexpected(readable.error());

    const std::string file_name = wav.has_filename() ? path_display(wav.filename()) : std::string("audio.wav");
    HttpRequest http{HttpMethod::post,
                     request.endpoint,
                     {HttpPart::file_on_disk("file", file_name, wav), HttpPart::text("language", request.language),
                      HttpPart::text("timestamps", request.timestamps ? "true" : "false"),
                      HttpPart::text("max_segment_chars", std::to_string(request.max_segment_chars))}};
    auto response = client.send(http);
    if (!response) {
        if (response.error().kind == HttpFailure::body) return fail("读取 ASR 返回失败", to_error(response.error()));
        return fail(fmt::format("无法连接 ASR 服务：{}", request.endpoint), to_error(response.error()));
    }
    // The body is decoded and cleaned before the status is judged: error
    // answers show their cleaned text.
    const std::string cleaned = clean_answer_text(*response);
    if (auto status = check_answer_status("ASR", response->status, cleaned); !status)
        return std::unexpected(status.error());
    return parse_recognition_answer("ASR", cleaned, [](std::string_view text) { return read_asr_response(text); });
}

}  // namespace tavro
