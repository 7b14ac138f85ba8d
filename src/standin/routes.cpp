#include "standin/routes.hpp"

#include <charconv>
#include <cmath>
#include <fstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "standin/asr_route.hpp"
#include "standin/designed_voice.hpp"
#include "standin/ocr_route.hpp"
#include "standin/speech_recognizer.hpp"
#include "standin/task_queue.hpp"
#include "standin/voice_store.hpp"

namespace tavro::standin {

// Decodes each "%XY" into one byte and copies every other byte as it is ("+" stays "+"). "a%2Fb"
// gives "a/b"; a "%" with fewer than two following characters, or with non-hex digits as in "%zz",
// gives nullopt.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned value = 0;
        if (i + 2 >= text.size()) return std::nullopt;
        const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        // When from_chars takes only one digit, as in "%4g", end stops short of i+3 and the text
        // is refused.
        if (ec != std::errc{} || end != text.data() + i + 3) return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

namespace {

using httplib::Request;
using httplib::Response;

// Compact output; invalid UTF-8 in strings is replaced instead of making dump throw.
std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

void answer_error(Response& res, int status, const std::string& detail) {
    res.status = status;
    res.set_content(dump({{"detail", detail}}), "application/json");
}

// A form field from a multipart or url-encoded body.
std::optional<std::string> field(const Request& req, const std::string& name) {
    // A multipart part wins over a query or url-encoded parameter of the same name.
    if (req.has_file(name)) return req.get_file_value(name).content;
    if (req.has_param(name)) return req.get_param_value(name);
    return std::nullopt;
}

struct SynthesisInput {
    std::string text;
    double speed = 1.0;
};

// Reads text and speed; answers the refusal itself and returns nullopt.
std::optional<SynthesisInput> read_synthesis_input(const Request& req, Response& res, const RouteSettings& settings) {
    const auto text = field(req, "text");
    // The comma operator sends the refusal first and then returns nullopt. Checks run in this
    // order: missing, invalid UTF-8, blank, too long.
    if (!text) return answer_error(res, 422, "缺少字段：text"), std::nullopt;
    if (!is_valid_utf8(*text)) return answer_error(res, 422, "text 不是有效的 UTF-8"), std::nullopt;
    if (trim(*text).empty()) return answer_error(res, 422, "text 不能为空"), std::nullopt;
    const std::size_t chars = count_chars(*text);
    if (chars > settings.max_text_chars) {
        answer_error(res, 422, "文本过长：" + std::to_string(chars) + " 字，最多 " +
                                   std::to_string(settings.max_text_chars) + " 字");
        return std::nullopt;
    }
    SynthesisInput input{*text, 1.0};
    if (const auto speed = field(req, "speed")) {
        const std::string_view s = trim(*speed);
        // from_chars also parses "inf" and "nan", hence the isfinite check. The whole trimmed text
        // must be the number, so " 1.5 " gives 1.5 and "1.5x" is refused.
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), input.speed);
        if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(input.speed)) {
            return answer_error(res, 422, "speed 不是数字：" + *speed), std::nullopt;
        }
        // Bounds are inclusive: 0.25 and 4 pass, 4.01 is refused.
        if (input.speed < 0.25 || input.speed > 4.0) {
            return answer_error(res, 422, "speed 超出范围 0.25 ~ 4：" + *speed), std::nullopt;
        }
    }
    return input;
}

// Keyed by voice id, or "design" for /tts/design. The same mutex guards the copy the stats route
// makes.
void count_synthesis(Stats& stats, const std::string& voice_id) {
    std::lock_guard lock(stats.mutex);
    ++stats.synthesis_by_voice[voice_id];
}

void answer_wav(Response& res, const std::string& text, const VoiceTone& tone, double speed) {
    std::string wav, error;
    if (!SpeechEngine::instance().synthesize(text, tone, speed, wav, error)) return answer_error(res, 500, error);
    res.set_content(std::move(wav), "audio/wav");
}

void post_tts(const Request& req, Response& res, VoiceStore& voices, TaskQueue& tasks, const RouteSettings& settings,
              Stats& stats) {
    const auto voice_id = field(req, "voice_id");
    if (!voice_id) return answer_error(res, 422, "缺少字段：voice_id");
    const auto input = read_synthesis_input(req, res, settings);
    if (!input) return;
    const auto voice = voices.find(*voice_id);
    if (!voice) return answer_error(res, 404, "未知音色：" + *voice_id);
    // Counted before the async branch and the failure hooks, so simulated failures show in the
    // tally too.
    count_synthesis(stats, *voice_id);

    // Only the exact value "true" queues; queued requests skip the delay and failure hooks below.
    if (field(req, "async").value_or("") == "true") {
        std::string error;
        const auto task = tasks.submit(input->text, *voice_id, input->speed, voice->tone, error);
        if (!task) return answer_error(res, 500, "无法保存任务：" + error);
        res.set_content(task_info_json(*task), "application/json");
        return;
    }
    // The delay comes before the failure checks, so a failing voice or marker still waits first.
    if (settings.tts_delay.count() > 0) std::this_thread::sleep_for(settings.tts_delay);
    if (settings.fail_voices.contains(*voice_id)) return answer_error(res, 500, "模拟失败：音色 " + *voice_id);
    if (!settings.fail_marker.empty() && input->text.find(settings.fail_marker) != std::string::npos) {
        return answer_error(res, 500, "模拟失败：文本包含 " + settings.fail_marker);
    }
    answer_wav(res, input->text, voice->tone, input->speed);
}

void post_design(const Request& req, Response& res, const RouteSettings& settings, Stats& stats) {
    const auto instruct = field(req, "instruct");
    if (!instruct) return answer_error(res, 422, "缺少字段：instruct");
    if (trim(*instruct).empty()) return answer_error(res, 422, "instruct 不能为空");
    const auto input = read_synthesis_input(req, res, settings);
    if (!input) return;
    count_synthesis(stats, "design");
    if (!settings.fail_marker.empty() && input->text.find(settings.fail_marker) != std::string::npos) {
        return answer_error(res, 500, "模拟失败：文本包含 " + settings.fail_marker);
    }
    // The answer carries its tone, so a voice trained from it sounds alike.
    const VoiceTone tone = designed_tone(*instruct);
    std::string wav, error;
    if (!SpeechEngine::instance().synthesize(input->text, tone, input->speed, wav, error)) {
        return answer_error(res, 500, error);
    }
    // The tone goes into a tvtn chunk so that POST /voices can recover it from this WAV.
    res.set_content(with_tone_chunk(std::move(wav), tone), "audio/wav");
}

void post_voice(const Request& req, Response& res, VoiceStore& voices) {
    const auto voice_id = field(req, "voice_id");
    if (!voice_id) return answer_error(res, 422, "缺少字段：voice_id");
    // The id is stored trimmed, so " a " and "a" name the same voice.
    const std::string id(trim(*voice_id));
    if (id.empty()) return answer_error(res, 422, "voice_id 不能为空");
    if (count_chars(id) > 64) return answer_error(res, 422, "voice_id 过长（最多 64 字）");
    if (!req.has_file("ref_audio")) return answer_error(res, 422, "缺少字段：ref_audio");
    const auto audio = req.get_file_value("ref_audio");
    // A sample shorter than 44 bytes is refused before the store sees it.
    if (audio.content.size() < 44) return answer_error(res, 422, "ref_audio 不是有效的音频");
    std::optional<std::string> ref_text = field(req, "ref_text");
    // A blank ref_text counts as none.
    if (ref_text && trim(*ref_text).empty()) ref_text.reset();

    std::string error;
    // A WAV from /tts/design keeps its designed tone; any other sample gets
    // tone_for_trained_voice(id).
    const VoiceTone tone = tone_chunk(audio.content).value_or(tone_for_trained_voice(id));
    switch (voices.add(id, std::move(ref_text), audio.content, tone, error)) {
        case VoiceStore::AddOutcome::exists:
            return answer_error(res, 409, "voice exists");
        case VoiceStore::AddOutcome::failed:
            return answer_error(res, 500, "无法保存音色：" + error);
        case VoiceStore::AddOutcome::added:
            res.set_content(dump({{"voice_id", id}}), "application/json");
            return;
    }
}

void get_voices(Response& res, const VoiceStore& voices) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& v : voices.list()) {
        nlohmann::json item = {{"voice_id", v.voice_id}};
        // name and ref_text appear only when the voice has them.
        if (v.name) item["name"] = *v.name;
        if (v.ref_text) item["ref_text"] = *v.ref_text;
        list.push_back(std::move(item));
    }
    res.set_content(dump({{"voices", list}}), "application/json");
}

void delete_voice(const Request& req, Response& res, VoiceStore& voices) {
    // The id is taken from the raw target: "%2F" inside an id is part of it.
    std::string_view target = req.target;
    // The route regex guarantees the "/voices/" prefix. The query is cut first, so
    // "/voices/a%2Fb?x=1" deletes "a/b".
    target = target.substr(0, target.find('?'));
    const auto id = percent_decode(target.substr(std::string_view("/voices/").size()));
    if (!id) return answer_error(res, 400, "音色 id 编码无效");
    std::string error;
    // remove returns false when there is no such voice. It returns true with an error text when
    // the voice is gone but the list could not be saved.
    if (!voices.remove(*id, error)) return answer_error(res, 404, "音色不存在：" + *id);
    if (!error.empty()) return answer_error(res, 500, "无法保存音色列表：" + error);
    res.set_content(dump({{"deleted", *id}}), "application/json");
}

void get_task(const Request& req, Response& res, const TaskQueue& tasks, bool audio) {
    const std::string id = req.matches[1];
    // Ids failing is_task_id get the same 404 as unknown ones, without a lookup.
    const auto task = is_task_id(id) ? tasks.find(id) : std::nullopt;
    if (!task) return answer_error(res, 404, "任务不存在：" + id);
    if (!audio) return res.set_content(task_info_json(*task), "application/json");
    // Audio comes only from completed tasks. Failed ones answer 409 with their error; tasks that
    // are not yet done answer 409 as well.
    if (task->status_code == "failed") return answer_error(res, 409, "任务失败：" + task->error.value_or(""));
    if (task->status_code != "completed") return answer_error(res, 409, "任务尚未完成");
    std::ifstream in(tasks.audio_path(id), std::ios::binary);
    std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // istreambuf_iterator reads the buffer without touching the stream state, so this check only
    // catches a file that could not be opened.
    if (!in.good() && !in.eof()) return answer_error(res, 500, "无法读取任务音频");
    res.set_content(std::move(wav), "audio/wav");
}

// Wraps a handler with the in-flight counters.
template <class Handler>
auto counted(Stats& stats, Handler handler) {
    // stats is captured by reference and must outlive the server; the handler is copied into the
    // lambda.
    return [&stats, handler](const Request& req, Response& res) {
        ++stats.requests;
        const int now = ++stats.in_flight;
        int seen = stats.max_in_flight.load();
        // compare_exchange_weak reloads seen on each failure, so the loop ends once the stored
        // maximum is at least now; its body stays empty.
        while (now > seen && !stats.max_in_flight.compare_exchange_weak(seen, now)) {
        }
        // The destructor lowers in_flight even when the handler throws on to the exception
        // handler.
        struct Leave {
            Stats& s;
            ~Leave() { --s.in_flight; }
        } leave{stats};
        handler(req, res);
    };
}

}  // namespace

void install_routes(httplib::Server& server, VoiceStore& voices, TaskQueue& tasks, const RouteSettings& settings,
                    Stats& stats) {
    // These lambdas capture voices, tasks, settings and stats by reference, so all four must live
    // as long as the server.
    server.Post("/tts", counted(stats, [&](const Request& req, Response& res) {
                    post_tts(req, res, voices, tasks, settings, stats);
                }));
    server.Post("/tts/design", counted(stats, [&](const Request& req, Response& res) {
                    post_design(req, res, settings, stats);
                }));
    // [^/]+ keeps this pattern from matching ".../audio", which the next route serves.
    server.Get("/tasks/([^/]+)", counted(stats, [&](const Request& req, Response& res) {
                   get_task(req, res, tasks, false);
               }));
    server.Get("/tasks/([^/]+)/audio", counted(stats, [&](const Request& req, Response& res) {
                   get_task(req, res, tasks, true);
               }));
    server.Get("/voices", counted(stats, [&](const Request&, Response& res) { get_voices(res, voices); }));
    server.Post("/voices", counted(stats, [&](const Request& req, Response& res) { post_voice(req, res, voices); }));
    server.Delete("/voices/.+", counted(stats, [&](const Request& req, Response& res) {
                      delete_voice(req, res, voices);
                  }));
    // One recognizer is made here and shared by every /asr request.
    server.Post("/asr", counted(stats, asr_handler(std::make_shared<SpeechRecognizer>(SpeechRecognizer::default_model_dir()))));
    server.Post("/ocr", counted(stats, post_ocr));
    // This route is not wrapped by counted, so polling it leaves the counters unchanged.
    server.Get("/_standin/stats", [&](const Request&, Response& res) {
        nlohmann::json by_voice = nlohmann::json::object();
        {
            std::lock_guard lock(stats.mutex);
            // The map is copied under the lock. The atomic counters below are each read on their
            // own, so they may come from slightly different moments.
            for (const auto& [voice, n] : stats.synthesis_by_voice) by_voice[voice] = n;
        }
        res.set_content(dump({{"requests", stats.requests.load()},
                              {"in_flight", stats.in_flight.load()},
                              {"max_in_flight", stats.max_in_flight.load()},
                              {"tasks_unfinished", tasks.unfinished()},
                              {"tasks_unfinished_max", tasks.max_unfinished()},
                              {"synthesis_by_voice", by_voice}}),
                        "application/json");
    });

    server.set_error_handler([](const Request&, Response& res) {
        // Only bodies that are still empty are filled, so the handlers' own JSON refusals stay as
        // they are.
        if (res.body.empty()) answer_error(res, res.status, res.status == 404 ? "Not Found" : "请求无效");
    });
    server.set_exception_handler([](const Request&, Response& res, std::exception_ptr error) {
        std::string what = "未知异常";
        // Rethrowing is how what() is reached from an exception_ptr; a null pointer or a non-std
        // exception keeps the generic text.
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        answer_error(res, 500, "内部错误：" + what);
    });
}

}  // namespace tavro::standin
