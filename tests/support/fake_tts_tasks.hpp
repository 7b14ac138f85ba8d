#pragma once
// The speech service's synthesis routes on top of a FakeService: direct
// synthesis (POST <sync path>), queued tasks (POST with async=true), their
// state (GET /tasks/<id>) and audio (GET /tasks/<id>/audio). Every task plays
// a script of states, one per status query, the last one repeating. The
// audio of a text is a WAV whose samples are the text's bytes, so merged
// audio can be read back in order.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_service.hpp"

namespace tavro::test {

// One answer to a status query.
struct TaskStep {
    std::optional<std::string> status_code;
    std::optional<std::string> status;
    std::optional<double> progress;
    std::optional<std::string> error;
    int http_status = 200;  // other than 200: {"detail": "..."} with this status
    std::string raw_body;   // when set, answered verbatim with http_status

    static TaskStep queued();
    static TaskStep running(double progress);
    static TaskStep completed();
    static TaskStep failed(std::string error);
    static TaskStep http(int status, std::string detail);
};

// queued, running 30, completed.
std::vector<TaskStep> default_task_script();

// A canonical 16 kHz mono 16-bit WAV whose samples are the text's bytes.
std::string speech_wav(std::string_view text);
// The text back from such a WAV (or from the data chunk of a merged file).
std::string text_of_wav(std::string_view wav);

struct FakeTtsRequest {
    std::string kind;     // "sync", "submit", "status", "audio"
    std::string task_id;  // decoded from the path (status, audio) or the new id (submit)
    std::string text;     // the task's text
    int ordinal = 0;      // 1-based among requests of the same kind
};

class FakeTtsTasks {
public:
    explicit FakeTtsTasks(FakeService& service, std::string sync_path = "/tts");

    // The script of new tasks; a text containing `marker` plays its own.
    void set_default_script(std::vector<TaskStep> script);
    // With `once`, only the first task with such a text plays it.
    void set_script_for(std::string marker, std::vector<TaskStep> script, bool once = false);
    // The functions below are held as long as the scope they return (see
    // HandlerScope).
    // Ids of new tasks: "task-1", "task-2", ... unless set.
    HandlerScope set_id_generator(std::function<std::string(int n)> make_id);
    // Replaces the answer of a submission or synchronous request when it
    // returns a reply (by text and 1-based ordinal of that kind).
    HandlerScope set_submit_reply(std::function<std::optional<FakeReply>(const std::string& text, int ordinal)> reply);
    HandlerScope set_sync_reply(std::function<std::optional<FakeReply>(const std::string& text, int ordinal)> reply);
    // Replaces the audio answer of the task whose text contains `marker`.
    void set_audio_reply_for(std::string marker, FakeReply reply, bool once = false);
    // Runs before every answer (on the server's thread); may block.
    HandlerScope set_hook(std::function<void(const FakeTtsRequest&)> hook);
    // A task the service already knows (from an earlier run).
    void seed_task(std::string id, std::string text, std::vector<TaskStep> script);

    std::vector<std::string> submitted_texts() const;
    int submissions_of(std::string_view text) const;
    std::vector<std::string> synced_texts() const;
    std::vector<std::string> polled_ids() const;
    std::vector<std::string> downloaded_ids() const;
    int count(std::string_view kind) const;
    // Tasks submitted whose final state has not been answered yet.
    int tasks_in_flight() const;
    int max_tasks_in_flight() const;

private:
    struct Task {
        std::string text;
        std::vector<TaskStep> script;
        std::size_t next = 0;
        bool counted = true;  // still counted in flight
    };
    FakeReply handle_post(const RecordedRequest& request);
    FakeReply handle_get(const RecordedRequest& request);
    void run_hook(const FakeTtsRequest& request);

    mutable std::mutex mutex_;
    std::vector<TaskStep> default_script_ = default_task_script();
    struct Scripted {
        std::string marker;
        std::vector<TaskStep> script;
        bool once = false;
        bool used = false;
    };
    struct AudioReply {
        std::string marker;
        FakeReply reply;
        bool once = false;
        bool used = false;
    };
    std::vector<Scripted> scripts_;
    std::vector<AudioReply> audio_replies_;
    LentFunction<std::string(int)> make_id_;
    LentFunction<std::optional<FakeReply>(const std::string&, int)> submit_reply_;
    LentFunction<std::optional<FakeReply>(const std::string&, int)> sync_reply_;
    LentFunction<void(const FakeTtsRequest&)> hook_;
    std::map<std::string, Task> tasks_;
    std::map<std::string, int> ordinals_;
    std::vector<std::string> submitted_;
    std::vector<std::string> synced_;
    std::vector<std::string> polled_;
    std::vector<std::string> downloaded_;
    int in_flight_ = 0;
    int max_in_flight_ = 0;
    // Last, so they end first: the routes call into everything above.
    HandlerScope post_route_;
    HandlerScope get_route_;
};

// Percent-decodes a path segment ("%2F" -> "/").
std::string decode_segment(std::string_view text);

}  // namespace tavro::test
