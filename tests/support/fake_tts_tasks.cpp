/*
 * Plays a task-based speech service on top of a FakeService: a form POST either answers at once
 * with a WAV or submits a task, and GETs under /tasks/ poll that task or fetch its audio. Each
 * submitted task walks a script of TaskSteps, one step per poll, which sets the status body and
 * whether the task still counts as in flight. Tests steer it with scripts and audio replies
 * matched by text markers, and with functions lent through LentFunction for ids, submit and sync
 * replies, and a hook. The hook runs on each routed request without the mutex held. The WAVs carry
 * the request text as samples, so text_of_wav reads it back.
 */
#include "support/fake_tts_tasks.hpp"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

namespace tavro::test {

namespace {
TaskStep step(std::optional<std::string> code, std::optional<std::string> status, std::optional<double> progress,
              std::optional<std::string> error) {
    TaskStep s;
    s.status_code = std::move(code);
    s.status = std::move(status);
    s.progress = progress;
    s.error = std::move(error);
    return s;
}
}  // namespace

TaskStep TaskStep::queued() { return step("queued", "排队中", 0.0, std::nullopt); }
TaskStep TaskStep::running(double progress) {
    // The status text ends with the truncated whole percent: 37.9 gives 37%.
    return step("running", "执行中 " + std::to_string(static_cast<int>(progress)) + "%", progress, std::nullopt);
}
TaskStep TaskStep::completed() { return step("completed", "已完成", 100.0, std::nullopt); }
TaskStep TaskStep::failed(std::string error) { return step("failed", "失败", std::nullopt, std::move(error)); }
// Only the HTTP status and a {"detail": ...} body are set; handle_get sends such a step as it is,
// in place of a status body.
TaskStep TaskStep::http(int status, std::string detail) {
    TaskStep step;
    step.http_status = status;
    step.raw_body = nlohmann::json{{"detail", detail}}.dump();
    return step;
}

// Polled three times: queued, running at 30, completed, and every poll after that repeats
// completed.
std::vector<TaskStep> default_task_script() {
    return {TaskStep::queued(), TaskStep::running(30), TaskStep::completed()};
}

// Each text byte becomes one mono 16-bit sample at 16 kHz, with the byte as the low half and zero
// as the high half. Example: "hi" gives samples h 0 i 0, a data size of 4 and a 48-byte file.
std::string speech_wav(std::string_view text) {
    std::string samples;
    for (const char c : text) {
        samples += c;
        samples += '\0';
    }
    const auto u32 = [](std::uint32_t v) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
        return out;
    };
    const auto u16 = [](std::uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
    std::string wav = "RIFF" + u32(36 + static_cast<std::uint32_t>(samples.size())) + "WAVE";
    wav += "fmt " + u32(16) + u16(1) + u16(1) + u32(16000) + u32(32000) + u16(2) + u16(16);
    wav += "data" + u32(static_cast<std::uint32_t>(samples.size())) + samples;
    return wav;
}

std::string text_of_wav(std::string_view wav) {
    const auto at = wav.find("data");
    if (at == std::string_view::npos || at + 8 > wav.size()) return {};
    std::string text;
    // Skips "data" and its size field, then reads the low byte of each whole sample; a trailing
    // odd byte is dropped.
    for (std::size_t i = at + 8; i + 1 < wav.size(); i += 2) text += wav[i];
    return text;
}

std::string decode_segment(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Percent escapes only; '+' stays as it is. Example: "a%2Fb" gives "a/b".
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string hex(text.substr(i + 1, 2));
            out += static_cast<char>(std::stoi(hex, nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

FakeTtsTasks::FakeTtsTasks(FakeService& service, std::string sync_path) {
    // Both routes capture this, so they last only as long as the HandlerScopes stored in these
    // members.
    post_route_ = service.on("POST", sync_path, [this](const RecordedRequest& r) { return handle_post(r); });
    get_route_ = service.on("GET", "/tasks/.*", [this](const RecordedRequest& r) { return handle_get(r); });
}

void FakeTtsTasks::set_default_script(std::vector<TaskStep> script) {
    std::lock_guard lock(mutex_);
    default_script_ = std::move(script);
}
// Appended to a list searched at submit time; once entries serve a single submission.
void FakeTtsTasks::set_script_for(std::string marker, std::vector<TaskStep> script, bool once) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(Scripted{std::move(marker), std::move(script), once, false});
}
HandlerScope FakeTtsTasks::set_id_generator(std::function<std::string(int)> make_id) {
    return make_id_.lend(std::move(make_id));
}
HandlerScope FakeTtsTasks::set_submit_reply(std::function<std::optional<FakeReply>(const std::string&, int)> reply) {
    return submit_reply_.lend(std::move(reply));
}
HandlerScope FakeTtsTasks::set_sync_reply(std::function<std::optional<FakeReply>(const std::string&, int)> reply) {
    return sync_reply_.lend(std::move(reply));
}
void FakeTtsTasks::set_audio_reply_for(std::string marker, FakeReply reply, bool once) {
    std::lock_guard lock(mutex_);
    audio_replies_.push_back(AudioReply{std::move(marker), std::move(reply), once, false});
}
HandlerScope FakeTtsTasks::set_hook(std::function<void(const FakeTtsRequest&)> hook) {
    return hook_.lend(std::move(hook));
}
void FakeTtsTasks::seed_task(std::string id, std::string text, std::vector<TaskStep> script) {
    std::lock_guard lock(mutex_);
    tasks_[std::move(id)] = Task{std::move(text), std::move(script), 0, true};
    // A seeded task counts as in flight until a poll reaches a terminal step or a 404 or 410 step.
    max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
}

void FakeTtsTasks::run_hook(const FakeTtsRequest& request) {
    hook_.call_or([] {}, request);
}

// The form must hold exactly text, voice_id, language and speed, plus async when it is "true", in
// that order, with language "Chinese" and no part carrying a filename or a content type; anything
// else gets 400 before any counter moves.
FakeReply FakeTtsTasks::handle_post(const RecordedRequest& request) {
    const std::string text = request.part("text").value_or("");
    const bool async = request.part("async") == std::optional<std::string>("true");
    std::vector<std::string> names = request.part_names();
    std::vector<std::string> expected = {"text", "voice_id", "language", "speed"};
    if (async) expected.push_back("async");
    const bool plain = std::all_of(request.parts.begin(), request.parts.end(),
                                   [](const RecordedPart& p) { return !p.file_name && !p.content_type; });
    if (names != expected || request.part("language") != std::optional<std::string>("Chinese") || !plain) {
        return FakeReply::json(400, R"({"detail":"bad form"})");
    }

    FakeTtsRequest seen;
    seen.kind = async ? "submit" : "sync";
    seen.text = text;
    {
        std::lock_guard lock(mutex_);
        // Ordinals count per kind from 1, so sync and submit calls are numbered separately.
        seen.ordinal = ++ordinals_[seen.kind];
    }
    // The hook and the lent reply run without the mutex, so they may block, for instance on a
    // Gate, without stalling status polls.
    run_hook(seen);
    const auto none = [] { return std::optional<FakeReply>(); };
    const std::optional<FakeReply> scripted =
        (async ? submit_reply_ : sync_reply_).call_or(none, text, seen.ordinal);

    std::lock_guard lock(mutex_);
    if (!async) {
        // Sync texts are recorded even when a scripted reply replaces the WAV.
        synced_.push_back(text);
        return scripted ? *scripted : FakeReply::wav(speech_wav(text));
    }
    // A scripted submit reply creates no task and is not recorded in submitted_.
    if (scripted) return *scripted;
    // Ids count created tasks, not submit calls: after a scripted reply, the next created task
    // gets the same n as if that call had never happened.
    const int n = static_cast<int>(submitted_.size()) + 1;
    std::string id = make_id_.call_or([n] { return "task-" + std::to_string(n); }, n);
    std::vector<TaskStep> script = default_script_;
    // No break: the last matching entry supplies the script, and every matching entry, the
    // overridden ones too, is marked used.
    for (Scripted& own : scripts_) {
        if (text.find(own.marker) == std::string::npos || (own.once && own.used)) continue;
        script = own.script;
        own.used = true;
    }
    submitted_.push_back(text);
    // An id that repeats replaces the earlier task and counts toward in-flight once more.
    tasks_[id] = Task{text, std::move(script), 0, true};
    max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
    return FakeReply::json(200, nlohmann::json{{"task_id", id}, {"status_code", "queued"}, {"status", "排队中"}}.dump());
}

FakeReply FakeTtsTasks::handle_get(const RecordedRequest& request) {
    // The raw target, split by "/": "", "tasks", <encoded id>[, "audio"].
    std::string_view target = request.target;
    // The query is cut off before splitting. Example: "/tasks/a%2Fb/audio" splits into "",
    // "tasks", "a%2Fb" and "audio", so an encoded slash stays inside the id.
    target = target.substr(0, target.find('?'));
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= target.size()) {
        const auto slash = target.find('/', start);
        segments.emplace_back(target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    const bool audio = segments.size() == 4 && segments[3] == "audio";
    if (segments.size() != 3 && !audio) return FakeReply::json(404, R"({"detail":"not found"})");
    const std::string id = decode_segment(segments[2]);

    FakeTtsRequest seen;
    seen.kind = audio ? "audio" : "status";
    seen.task_id = id;
    {
        std::lock_guard lock(mutex_);
        seen.ordinal = ++ordinals_[seen.kind];
        // Polls and downloads are recorded, and the hook runs, even for ids that then answer 404.
        if (auto it = tasks_.find(id); it != tasks_.end()) seen.text = it->second.text;
        (audio ? downloaded_ : polled_).push_back(id);
    }
    run_hook(seen);

    std::lock_guard lock(mutex_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return FakeReply::json(404, R"({"detail":"task not found"})");
    Task& task = it->second;
    if (audio) {
        // The first matching entry wins here, unlike submit scripts.
        for (AudioReply& own : audio_replies_) {
            if (task.text.find(own.marker) == std::string::npos || (own.once && own.used)) continue;
            own.used = true;
            return own.reply;
        }
        return FakeReply::wav(speech_wav(task.text));
    }
    // The index stops at the last step, so that step repeats on every later poll; an empty script
    // reads as completed.
    const TaskStep step = task.script.empty() ? TaskStep::completed() : task.script[std::min(task.next, task.script.size() - 1)];
    ++task.next;
    // A raw step is sent as is; only 404 and 410 end the count, so a raw 500 leaves the task in
    // flight.
    if (!step.raw_body.empty() || step.http_status != 200) {
        if (step.http_status == 404 || step.http_status == 410) {
            if (task.counted) --in_flight_;
            task.counted = false;
        }
        return FakeReply::json(step.http_status, step.raw_body);
    }
    const bool terminal = step.status_code == "completed" || step.status_code == "failed";
    if (terminal && task.counted) {
        --in_flight_;
        task.counted = false;
    }
    // A non-terminal step after a terminal one counts the task again and can raise the maximum.
    if (!terminal && !task.counted) {
        task.counted = true;
        max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
    }
    nlohmann::json body{{"task_id", id}};
    // Absent fields go out as JSON null rather than being left out.
    body["status_code"] = step.status_code ? nlohmann::json(*step.status_code) : nlohmann::json(nullptr);
    body["status"] = step.status ? nlohmann::json(*step.status) : nlohmann::json(nullptr);
    body["progress"] = step.progress ? nlohmann::json(*step.progress) : nlohmann::json(nullptr);
    body["error"] = step.error ? nlohmann::json(*step.error) : nlohmann::json(nullptr);
    return FakeReply::json(200, body.dump());
}

std::vector<std::string> FakeTtsTasks::submitted_texts() const {
    std::lock_guard lock(mutex_);
    return submitted_;
}
int FakeTtsTasks::submissions_of(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(submitted_.begin(), submitted_.end(), text));
}
std::vector<std::string> FakeTtsTasks::synced_texts() const {
    std::lock_guard lock(mutex_);
    return synced_;
}
std::vector<std::string> FakeTtsTasks::polled_ids() const {
    std::lock_guard lock(mutex_);
    return polled_;
}
std::vector<std::string> FakeTtsTasks::downloaded_ids() const {
    std::lock_guard lock(mutex_);
    return downloaded_;
}
// Counts include posts that reached the hook and every GET that produced three or four segments,
// even for unknown ids.
int FakeTtsTasks::count(std::string_view kind) const {
    std::lock_guard lock(mutex_);
    auto it = ordinals_.find(std::string(kind));
    return it == ordinals_.end() ? 0 : it->second;
}
int FakeTtsTasks::tasks_in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}
int FakeTtsTasks::max_tasks_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
}

}  // namespace tavro::test
