/*
 * Builds the speech service's task URLs and sends the three requests of queued synthesis through
 * the caller's HttpSession: submit posts the synthesis form and returns the service's task id,
 * fetch reads a task's state, and download saves its audio through receive_audio_answer. The id
 * from submit is what callers later pass as service_task_id to the other two, which percent-encode
 * it into the URL. Transport failures are split into an unreadable answer body and an unreachable
 * endpoint, and a refused status carries service_error_detail. A failed state query also reports
 * whether the service no longer knows the task.
 */
#include "dubbing/async_protocol.hpp"

#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/audio_answer.hpp"
#include "core/record_readers.hpp"
#include "core/speech_service.hpp"
#include "core/text.hpp"

namespace tavro {

namespace {

// Ids longer than this are not a task id a service would hand out.
constexpr std::size_t kMaxServiceTaskIdBytes = 256;

std::string_view without_trailing_slashes(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return base;
}

}  // namespace

std::string async_task_url(std::string_view base, std::string_view service_task_id) {
    return fmt::format("{}/tasks/{}", without_trailing_slashes(base), encode_path_segment(service_task_id));
}

std::string async_task_audio_url(std::string_view base, std::string_view service_task_id) {
    return fmt::format("{}/tasks/{}/audio", without_trailing_slashes(base), encode_path_segment(service_task_id));
}

Result<std::string> submit_async_task(HttpSession& session, std::string_view endpoint, const TaskItem& task) {
    // The form comes from the task's text, voice id and speed. The async field is appended after
    // it, so the service queues the task instead of answering with audio.
    HttpRequest request{HttpMethod::post, std::string(endpoint), synthesis_form(task.text, task.voice_id, task.speed)};
    request.form.push_back(HttpPart::text("async", "true"));
    auto response = session.send(request);
    if (!response) {
        Error cause = to_error(response.error());
        // A body failure means the service was reached, so it is worded as an unreadable answer
        // and not as a failed connection.
        if (response.error().kind == HttpFailure::body) return fail("读取异步 TTS 响应失败", std::move(cause));
        return fail(fmt::format("无法连接 TTS 服务：{}", endpoint), std::move(cause));
    }
    if (!response->ok()) return fail("TTS " + service_error_detail(response->status, response->body));
    auto info = read_async_task_info(response->body);
    if (!info) return fail("解析异步 TTS 任务信息失败", std::move(info.error()));
    // A blank or whitespace-only id is rejected. A non-blank id is returned untrimmed, exactly as
    // received, so the later URLs use the service's own text.
    if (trim(info->task_id).empty()) return fail("异步 TTS 未返回 task_id");
    if (info->task_id.size() > kMaxServiceTaskIdBytes)
        return fail(fmt::format("异步 TTS 返回的 task_id 过长（超过 {} 字节）", kMaxServiceTaskIdBytes));
    return std::move(info->task_id);
}

std::expected<AsyncTaskInfo, TaskQueryError> fetch_async_task(HttpSession& session, std::string_view base,
                                                               std::string_view service_task_id) {
    const std::string url = async_task_url(base, service_task_id);
    // The unknown flag defaults to false, so only the refused-status branch below can mark a task
    // unknown.
    const auto failed = [](Error error, bool unknown = false) {
        return std::unexpected(TaskQueryError{std::move(error), unknown});
    };
    auto response = session.send(HttpRequest{HttpMethod::get, url, {}});
    if (!response) {
        Error cause = to_error(response.error());
        if (response.error().kind == HttpFailure::body) return failed(Error("读取异步任务状态失败", std::move(cause)));
        return failed(Error(fmt::format("查询异步任务失败：{}", url), std::move(cause)));
    }
    if (!response->ok()) {
        // Only 404 and 410 set task_unknown. The run then fails the task and submits it again. Any
        // other refusal, such as 500, is an ordinary query failure, and polling goes on.
        const bool unknown = response->status == 404 || response->status == 410;
        return failed(Error("查询任务 " + service_error_detail(response->status, response->body)), unknown);
    }
    auto info = read_async_task_info(response->body);
    if (!info) return failed(Error("解析异步任务状态失败", std::move(info.error())));
    return std::move(*info);
}

Status download_async_task_audio(HttpSession& session, std::string_view base, std::string_view service_task_id,
                                 const std::filesystem::path& path, const std::filesystem::path& ffmpeg) {
    std::string url = async_task_audio_url(base, service_task_id);
    // One message for each way receive_audio_answer can fail. The URL is formatted into the
    // unreachable text before it is moved into the request.
    const AudioAnswerWording wording{.unreachable = fmt::format("下载异步音频失败：{}", url),
                                     .unreadable = "读取异步音频失败",
                                     .refused = "下载音频 ",
                                     .too_short = "异步任务音频过短，可能不是有效 WAV",
                                     .invalid = "异步任务返回的音频无效"};
    return receive_audio_answer(session, HttpRequest{HttpMethod::get, std::move(url), {}}, path, ffmpeg, wording);
}

}  // namespace tavro
