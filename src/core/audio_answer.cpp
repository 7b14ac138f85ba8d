/*
 * Streams an audio answer into a temporary file beside its destination, judges it, and only then
 * lets it replace the destination. Both public overloads differ only in the sender they wrap, a
 * client or a session's connection, and both go through receive. receive makes the folder, caps
 * the error body and hands receive_into to replace_file_atomically as its fill step. receive_into
 * words each failure with the caller's wording, and a flag set from its result tells receive
 * whether a failure was the answer's or the file's.
 */
#include "core/audio_answer.hpp"

#include <functional>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/audio_check.hpp"
#include "core/speech_service.hpp"
#include "core/text.hpp"

namespace tavro {

namespace {

namespace fs = std::filesystem;

using SendToFile = std::function<HttpResult<HttpResponse>(const HttpRequest&, const fs::path&)>;

// Judges the answer that `send` streamed into `temp`, on its way to `path`.
Status receive_into(const SendToFile& send, const HttpRequest& request, const fs::path& temp, const fs::path& path,
                    const fs::path& ffmpeg, const AudioAnswerWording& wording) {
    auto response = send(request, temp);
    if (!response) {
        Error cause = to_error(response.error());
        // A sink failure means the local file would not take the bytes, so it gets the write
        // wording.
        if (response.error().kind == HttpFailure::sink)
            return fail(fmt::format("写入音频失败 {}", path_display(path)), std::move(cause));
        // Here a broken body reads as the client's text alone; otherwise only fixed wording shows.
        if (wording.quote_client_text) {
            if (response.error().kind == HttpFailure::body) return fail(response.error().text);
            return fail(wording.unreachable + response.error().text, std::move(cause));
        }
        if (response.error().kind == HttpFailure::body) return fail(wording.unreadable, std::move(cause));
        return fail(wording.unreachable, std::move(cause));
    }
    if (!response->ok()) return fail(wording.refused + service_error_detail(response->status, response->body));
    std::error_code ec;
    // An unreadable size skips this test; check_audio_file then fails on its own size query.
    if (fs::file_size(temp, ec) < kMinWavBytes && !ec) return fail(wording.too_short);
    auto checked = check_audio_file(ffmpeg, temp);
    if (!checked) return fail(fmt::format("{}：{}", wording.invalid, checked.error().message()), checked.error());
    return {};
}

Status receive(const SendToFile& send, HttpRequest request, const fs::path& path, const fs::path& ffmpeg,
               const AudioAnswerWording& wording) {
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return fail(os_error_text(ec));
    }
    // Caps only a non-2xx body kept in memory; send caps a 2xx body by kAudioAnswerLimit.
    request.body_limit = kAudioErrorBodyLimit;
    bool answer_failed = false;
    Status received = replace_file_atomically(path, [&](const fs::path& temp) {
        Status judged = receive_into(send, request, temp, path, ffmpeg, wording);
        // Lets receive tell a failure of the answer from one in flushing or renaming.
        answer_failed = !judged;
        return judged;
    });
    // The answer's own failure is worded already; what is left is the file's.
    if (received || answer_failed) return received;
    return fail(fmt::format("写入音频失败 {}", path_display(path)), std::move(received.error()));
}

}  // namespace

Status receive_audio_answer(const HttpClient& client, HttpRequest request, const fs::path& path,
                            const fs::path& ffmpeg, const AudioAnswerWording& wording) {
    const SendToFile send = [&](const HttpRequest& r, const fs::path& temp) {
        return client.send_to_file(r, temp, kAudioAnswerLimit);
    };
    return receive(send, std::move(request), path, ffmpeg, wording);
}

Status receive_audio_answer(HttpSession& session, HttpRequest request, const fs::path& path,
                            const fs::path& ffmpeg, const AudioAnswerWording& wording) {
    const SendToFile send = [&](const HttpRequest& r, const fs::path& temp) {
        return session.send_to_file(r, temp, kAudioAnswerLimit);
    };
    return receive(send, std::move(request), path, ffmpeg, wording);
}

}  // namespace tavro
