#pragma once
// Queued synthesis of the stand-in: tasks get a random id, run on a small
// worker pool and are kept in <data>/tasks/<id>.json with the audio in
// <id>.wav, so ids stay valid after a restart (unfinished tasks run again).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "standin/speech_engine.hpp"

namespace tavro::standin {

struct TaskRecord {
    std::string task_id;
    std::string text;
    std::string voice_id;
    double speed = 1.0;
    VoiceTone tone;
    std::string status_code = "queued";  // queued, running, completed, failed
    double progress = 0;
    std::optional<std::string> error;
};

// Whether the text has the form of a task id (32 lower-case hex digits).
bool is_task_id(const std::string& text);

// The task as the service answers it (an AsyncTaskInfo object).
std::string task_info_json(const TaskRecord& task);

struct TaskHooks {
    std::chrono::milliseconds run_time{0};  // least time a task spends running
    std::string fail_marker;                // tasks whose text holds it fail
};

class TaskQueue {
public:
    TaskQueue(std::filesystem::path data_dir, int workers, TaskHooks hooks);
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Creates, stores and queues a task; an error text when it cannot be stored.
    std::optional<TaskRecord> submit(std::string text, std::string voice_id, double speed, VoiceTone tone,
                                     std::string& error);
    std::optional<TaskRecord> find(const std::string& task_id) const;
    std::filesystem::path audio_path(const std::string& task_id) const;

    // Tasks submitted and not yet finished: now, and the most seen at once.
    int unfinished() const;
    int max_unfinished() const;

private:
    void work();
    void run(TaskRecord task);
    enum class Durability { stored, memory_only };
    void update(const TaskRecord& task, Durability durability = Durability::stored);

    std::filesystem::path dir_;
    TaskHooks hooks_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, TaskRecord> tasks_;
    std::deque<std::string> pending_;
    int unfinished_ = 0;
    int max_unfinished_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace tavro::standin
