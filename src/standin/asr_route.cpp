#include "standin/asr_route.hpp"

#include <charconv>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "standin/speech_recognizer.hpp"

namespace tavro::standin {

namespace {

void answer_json(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    // The replace handler turns invalid UTF-8 in recognised text into replacement characters
    // instead of throwing while the body is serialised.
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

// A field may arrive as a file part or as a plain parameter; the file part wins when both exist.
std::optional<std::string> form_value(const httplib::Request& req, const std::string& name) {
    if (req.has_file(name)) return req.get_file_value(name).content;
    if (req.has_param(name)) return req.get_param_value(name);
    return std::nullopt;
}

nlohmann::json answer_json_value(const AsrResponse& answer) {
    nlohmann::json segments = nlohmann::json::array();
    for (const AsrSegment& s : answer.segments)
        segments.push_back({{"text", s.text}, {"start_ms", s.start_ms.value_or(0)}, {"end_ms", s.end_ms.value_or(0)}});
    return {{"text", answer.text}, {"segments", segments}};
}

}  // namespace

RouteHandler asr_handler(std::shared_ptr<SpeechRecognizer> recognizer) {
    return [recognizer](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_file("file")) return answer_json(res, 422, {{"detail", "缺少字段：file"}});
        AnswerShape shape;
        shape.max_segment_chars = 30;
        // Only the exact text "false" after trimming leaves the segments out; "False" or "0" keep
        // them.
        shape.timestamps = trim(form_value(req, "timestamps").value_or("true")) != "false";
        if (const auto limit = form_value(req, "max_segment_chars")) {
            const std::string_view text = trim(*limit);
            // The whole trimmed text must be a number. "30" passes, while "30px" stops before the
            // end and "" fails to parse, and both are answered 422.
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), shape.max_segment_chars);
            if (ec != std::errc{} || end != text.data() + text.size())
                return answer_json(res, 422, {{"detail", "max_segment_chars 不是整数：" + *limit}});
        }
        auto audio = decode_speech_audio(req.get_file_value("file").content);
        if (!audio) return answer_json(res, 422, {{"detail", audio.error().message()}});
        auto words = recognizer->recognize(*audio);
        if (!words) return answer_json(res, 500, {{"detail", words.error().message()}});
        answer_json(res, 200, answer_json_value(words_to_answer(*words, shape)));
    };
}

}  // namespace tavro::standin
