/*
 * Keeps synthesis tasks in a map guarded by one mutex, mirrors each task to <id>.json, and runs
 * the tasks on worker threads fed from a FIFO of ids. submit writes the file before queueing. work
 * pops an id and copies the record. run moves the task through running, its progress steps and a
 * final completed or failed state, all via update, which stores the task and drops the unfinished
 * count once it is finished. The constructor reloads stored tasks before any worker starts, and
 * the destructor stops the workers without draining the queue.
 */
#include "standin/task_queue.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "standin/files.hpp"

namespace tavro::standin {

namespace {

// Any code other than the three named ones, failed included, reads as the failure text.
const char* status_text(const std::string& code) {
    if (code == "queued") return "排队中";
    if (code == "running") return "执行中";
    if (code == "completed") return "已完成";
    return "失败";
}

// The tone is stored flat as pitch, range and variant, and a missing error is written as null.
nlohmann::json stored_json(const TaskRecord& t) {
    return {{"task_id", t.task_id},
            {"text", t.text},
            {"voice_id", t.voice_id},
            {"speed", t.speed},
            {"pitch", t.tone.pitch},
            {"range", t.tone.range},
            {"variant", t.tone.variant},
            {"status_code", t.status_code},
            {"progress", t.progress},
            {"error", t.error ? nlohmann::json(*t.error) : nlohmann::json()}};
}

// Every member but error must be present with its type, or the record is rejected. A null error
// stays empty.
std::optional<TaskRecord> from_stored(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    try {
        TaskRecord t;
        t.task_id = j.at("task_id").get<std::string>();
        t.text = j.at("text").get<std::string>();
        t.voice_id = j.at("voice_id").get<std::string>();
        t.speed = j.at("speed").get<double>();
        t.tone = VoiceTone{j.at("pitch").get<int>(), j.at("range").get<int>(), j.at("variant").get<std::string>()};
        t.status_code = j.at("status_code").get<std::string>();
        t.progress = j.at("progress").get<double>();
        if (j.contains("error") && j["error"].is_string()) t.error = j["error"].get<std::string>();
        return t;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

bool finished(const std::string& code) { return code == "completed" || code == "failed"; }

}  // namespace

bool is_task_id(const std::string& text) {
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string task_info_json(const TaskRecord& t) {
    // ordered_json keeps this member order. replace turns invalid UTF-8 into replacement
    // characters instead of making dump throw.
    const nlohmann::ordered_json j = {{"task_id", t.task_id},
                              {"status", status_text(t.status_code)},
                              {"status_code", t.status_code},
                              {"progress", t.progress},
                              {"error", t.error ? nlohmann::ordered_json(*t.error) : nlohmann::ordered_json()}};
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TaskQueue::TaskQueue(std::filesystem::path data_dir, int workers, TaskHooks hooks)
    : dir_(std::move(data_dir) / "tasks"), hooks_(std::move(hooks)) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    // Tasks of an earlier run: finished ones stay answerable, the rest run again.
    for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        if (path.extension() != ".json" || !is_task_id(path.stem().string())) continue;
        const auto text = read_whole_file(path);
        if (!text) continue;
        // Parsing without exceptions gives a discarded value, which from_stored rejects like any
        // non-object.
        auto task = from_stored(nlohmann::json::parse(*text, nullptr, false));
        // A file whose task_id differs from its name is skipped, so map keys always match file
        // names.
        if (!task || task->task_id != path.stem().string()) continue;
        // Unfinished tasks, including ones left running, restart as queued at zero progress, in
        // directory iteration order.
        if (!finished(task->status_code)) {
            task->status_code = "queued";
            task->progress = 0;
            pending_.push_back(task->task_id);
            ++unfinished_;
        }
        tasks_[task->task_id] = std::move(*task);
    }
    max_unfinished_ = unfinished_;
    // Workers start only after the reload, so pending_ is complete. At least one worker runs even
    // for 0 or a negative count.
    for (int i = 0; i < std::max(1, workers); ++i) workers_.emplace_back([this] { work(); });
}

TaskQueue::~TaskQueue() {
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the lock, so a worker between its predicate check and its wait
        // cannot miss it.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
}

std::optional<TaskRecord> TaskQueue::submit(std::string text, std::string voice_id, double speed, VoiceTone tone,
                                            std::string& error) {
    TaskRecord task;
    task.task_id = random_hex_id();
    task.text = std::move(text);
    task.voice_id = std::move(voice_id);
    task.speed = speed;
    task.tone = std::move(tone);
    // The file is written before the task enters memory, so a write error leaves no map or queue
    // entry.
    error = write_file_atomically(dir_ / (task.task_id + ".json"),
                                  stored_json(task).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!error.empty()) return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        tasks_[task.task_id] = task;
        pending_.push_back(task.task_id);
        // With 2 unfinished and a peak of 2, a submit raises both to 3.
        max_unfinished_ = std::max(max_unfinished_, ++unfinished_);
    }
    wake_.notify_one();
    return task;
}

std::optional<TaskRecord> TaskQueue::find(const std::string& task_id) const {
    std::lock_guard lock(mutex_);
    const auto it = tasks_.find(task_id);
    if (it == tasks_.end()) return std::nullopt;
    // Returns a copy, so later progress is not seen through it.
    return it->second;
}

std::filesystem::path TaskQueue::audio_path(const std::string& task_id) const {
    // The path is built without checking that the file exists.
    return dir_ / (task_id + ".wav");
}

int TaskQueue::unfinished() const {
    std::lock_guard lock(mutex_);
    return unfinished_;
}

int TaskQueue::max_unfinished() const {
    std::lock_guard lock(mutex_);
    return max_unfinished_;
}

void TaskQueue::update(const TaskRecord& task, Durability durability) {
    // The file is the task's memory across restarts; a failed write only
    // costs that. Progress steps stay in memory: a synced write per step
    // would stretch every task by the disk's latency.
    if (durability == Durability::stored)
        write_file_atomically(dir_ / (task.task_id + ".json"),
                              stored_json(task).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::lock_guard lock(mutex_);
    tasks_[task.task_id] = task;
    // run reaches a finished state once per task, so the count drops once per task.
    if (finished(task.status_code)) --unfinished_;
}

void TaskQueue::work() {
    for (;;) {
        TaskRecord task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            // Stopping wins over pending ids, which stay queued on disk for the next start.
            if (stopping_) return;
            // The record is copied, and the id stays in tasks_ while the task runs.
            task = tasks_.at(pending_.front());
            pending_.pop_front();
        }
        run(std::move(task));
    }
}

void TaskQueue::run(TaskRecord task) {
    task.status_code = "running";
    task.progress = 10;
    update(task);

    // Spread the hook's run time over a few visible progress steps.
    const auto step = hooks_.run_time / 4;
    // For a run_time of 400 ms the step is 100 ms, and progress reads 10, 35, 60 and 85 before the
    // last wait. Below 4 ms the step is 0 and nothing waits.
    for (int i = 1; i < 4 && step.count() > 0; ++i) {
        std::this_thread::sleep_for(step);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;  // stays "running" on disk and runs again next start
        }
        task.progress = 10 + 25 * i;
        update(task, Durability::memory_only);
    }
    if (step.count() > 0) std::this_thread::sleep_for(step);

    std::string wav, error;
    // The marker is checked before synthesis, so a marked text fails without audio. An empty
    // marker is never matched.
    if (!hooks_.fail_marker.empty() && task.text.find(hooks_.fail_marker) != std::string::npos) {
        error = "模拟失败：文本包含 " + hooks_.fail_marker;
    } else if (SpeechEngine::instance().synthesize(task.text, task.tone, task.speed, wav, error)) {
        // The audio is written only after synthesis succeeds, and a write error also fails the
        // task.
        error = write_file_atomically(audio_path(task.task_id), wav);
    }
    if (error.empty()) {
        task.status_code = "completed";
        task.progress = 100;
    } else {
        task.status_code = "failed";
        // A failed task keeps its last progress value.
        task.error = error;
    }
    update(task);
}

}  // namespace tavro::standin
