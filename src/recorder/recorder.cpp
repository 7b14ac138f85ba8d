/*
 * Runs the start, stop and status operations of one recorder over capture threads built from the
 * injected workers. Each start or stop holds the control lock; a start makes a fresh
 * CaptureShared, resets the meter, and start_thread launches the thread and waits out its start-up
 * before the thread is either registered in its slot or joined and its outcome reported. Stops
 * take the worker out of its slot under that slot's lock, set the shared stop flag, and join with
 * no part lock held. status() reads the meter and each slot under its own lock, nesting the
 * message lock inside the recording lock exactly as start_recording does.
 */
#include "recorder/recorder.hpp"

#include <system_error>
#include <thread>

#include "core/text.hpp"

namespace tavro {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Minimum start-up waits, measured from the thread's start: start_thread waits for the open (up to
// kOpenWaitLimit) and then sleeps until started + allowance, so a monitor whose source opens at 50
// ms returns at 120 ms, while one that opens at 500 ms returns at about 500 ms.
constexpr milliseconds kMonitorStartWait{120};
constexpr milliseconds kRecordStartWait{180};
// How long a start waits for a source to open before it goes by the short
// waits above alone; a source that opens later still registers.
constexpr milliseconds kOpenWaitLimit{2000};

constexpr const char* kNoRecordingText = "当前没有进行中的录音";
constexpr const char* kRecordingCrashedText = "录音线程异常退出";
constexpr const char* kMonitorCrashedText = "监听线程异常退出";

// True until a stop is requested; a thread that ended by itself still counts as running here,
// which is why callers also check thread->ended() or shared->ended.
bool running(const std::shared_ptr<CaptureShared>& shared) { return !shared->stop.load(); }

}  // namespace

Recorder::Recorder(CaptureWorkers workers) : workers_(std::move(workers)) {}

// The control lock keeps any start or stop from being midway; the recording is taken out under its
// lock and joined outside it, and its outcome is dropped.
Recorder::~Recorder() {
    std::lock_guard control(control_);
    stop_monitor_locked();
    std::optional<ActiveRecording> recording;
    {
        std::lock_guard lock(recording_mutex_);
        recording.swap(recording_);
    }
    if (recording) {
        recording->shared->stop.store(true);
        recording->thread->join();
    }
}

void Recorder::set_message(std::string text) {
    std::lock_guard lock(message_mutex_);
    last_message_ = std::move(text);
}

Result<std::unique_ptr<CaptureThread>> Recorder::start_thread(CaptureThread::Body body, const char* refused_text,
                                                              const char* crash_text,
                                                              std::shared_ptr<CaptureShared> shared,
                                                              milliseconds allowance) {
    // Reports a thread that ends after it was registered: a stop request's
    // own outcome is the stopper's to report.
    CaptureThread::LateEndHook late_end = [this, shared, crash_text](const ThreadEnd& end) {
        if (shared->stop.load()) return;
        // Under the message lock: status() never sees the end without its reason.
        std::lock_guard lock(message_mutex_);
        if (end.how == ThreadEnd::How::failed) last_message_ = end.error->message();
        else if (end.how == ThreadEnd::How::crashed) last_message_ = crash_text;
        // Set inside the message lock, so status() reads the flag and the reason together.
        shared->ended.store(true);
    };
    const auto started = Clock::now();
    std::unique_ptr<CaptureThread> thread;
    try {
        // The OS may refuse a new thread with std::system_error; that becomes refused_text
        // followed by the OS's text.
        thread = std::make_unique<CaptureThread>(std::move(body), std::move(late_end));
    } catch (const std::system_error& e) {
        return fail(refused_text + os_error_text(e.code()));
    }
    thread->wait_opened_or_ended(started + kOpenWaitLimit);
    std::this_thread::sleep_until(started + allowance);
    return thread;
}

void Recorder::stop_monitor_locked() {
    std::optional<MonitorWorker> monitor;
    {
        std::lock_guard lock(monitor_mutex_);
        monitor.swap(monitor_);
    }
    if (monitor) {
        monitor->shared->stop.store(true);
        monitor->thread->join();  // its outcome is dropped
    }
    // The meter is shared by both kinds of thread, so it is reset only when no running recording
    // still feeds it.
    bool recording_runs = false;
    {
        std::lock_guard lock(recording_mutex_);
        recording_runs = recording_ && running(recording_->shared);
    }
    if (!recording_runs) meter_.reset();
}

void Recorder::stop_monitor() {
    std::lock_guard control(control_);
    stop_monitor_locked();
}

// Leaves a running recording alone because that recording already feeds the meter.
Status Recorder::start_monitor(const std::string& device_id, const std::string& device_kind) {
    std::lock_guard control(control_);
    {
        std::lock_guard lock(recording_mutex_);
        if (recording_ && running(recording_->shared)) return {};
    }
    {
        std::lock_guard lock(monitor_mutex_);
        // The ended() check makes a monitor that stopped by itself count as absent, so asking for
        // the same source again really restarts it.
        if (monitor_ && running(monitor_->shared) && !monitor_->thread->ended() && monitor_->device_id == device_id &&
            monitor_->device_kind == device_kind)
            return {};
    }
    stop_monitor_locked();
    auto shared = std::make_shared<CaptureShared>();
    // Cleared before the new thread starts, so levels of the previous source do not show for the
    // new one.
    meter_.reset();
    // The body uses this Recorder's meter_, so the thread must be joined before the Recorder goes
    // away, which the stop paths and the destructor do.
    CaptureThread::Body body = [this, shared, target = CaptureTarget{device_id, device_kind},
                                monitor = workers_.monitor](const OpenedSignal& opened) {
        return monitor(target, *shared, meter_, opened);
    };
    auto thread = start_thread(std::move(body), "无法启动监听线程：", kMonitorCrashedText, shared, kMonitorStartWait);
    if (!thread) return std::unexpected(std::move(thread.error()));
    // False means the thread already ended within its start-up wait; joining gives its outcome,
    // and only a failed end is copied into the message.
    if (!(*thread)->register_if_running()) {
        const ThreadEnd end = (*thread)->join();
        switch (end.how) {
            case ThreadEnd::How::crashed: return fail(kMonitorCrashedText);
            case ThreadEnd::How::succeeded: return fail("监听立即结束了");
            case ThreadEnd::How::failed:
                set_message(end.error->message());
                return std::unexpected(*end.error);
        }
    }
    std::lock_guard lock(monitor_mutex_);
    monitor_ = MonitorWorker{device_id, device_kind, std::move(shared), std::move(*thread)};
    return {};
}

Status Recorder::start_recording(const RecordingRequest& request) {
    std::lock_guard control(control_);
    // The monitor is stopped even when the check below then refuses because a recording already
    // runs.
    stop_monitor_locked();
    {
        std::lock_guard lock(recording_mutex_);
        if (recording_ && running(recording_->shared)) return fail("已有录音正在进行");
    }
    std::error_code ec;
    std::filesystem::create_directories(request.file_path.parent_path(), ec);
    if (ec) return fail("创建录音文件夹失败", Error(os_error_text(ec)));

    auto shared = std::make_shared<CaptureShared>();
    meter_.reset();
    CaptureThread::Body body = [this, shared, target = CaptureTarget{request.device_id, request.device_kind},
                                file = request.file_path, record = workers_.record](const OpenedSignal& opened) {
        return record(target, file, *shared, meter_, opened);
    };
    auto thread = start_thread(std::move(body), "无法启动录音线程：", kRecordingCrashedText, shared, kRecordStartWait);
    if (!thread) return std::unexpected(std::move(thread.error()));

    {
        std::lock_guard slot(recording_mutex_);
        // Under the message lock, so a thread that ends right after being
        // registered writes its error after the "" below, not before.
        std::lock_guard message(message_mutex_);
        if ((*thread)->register_if_running()) {
            // The worker's stream rate; a 0 is stored as 1 so status() never divides by zero.
            const std::uint64_t rate = shared->stream_rate.load();
            const auto sample_rate = static_cast<std::uint32_t>(rate == 0 ? 1 : rate);
            recording_ = ActiveRecording{request, std::move(shared), std::move(*thread), sample_rate};
            last_message_.clear();
            return {};
        }
    }
    // The thread ended before it could be registered. The file is removed only on the failed path;
    // crashed and succeeded return fixed texts and leave the message untouched.
    const ThreadEnd end = (*thread)->join();
    switch (end.how) {
        case ThreadEnd::How::crashed: return fail("录音线程启动失败");
        case ThreadEnd::How::succeeded: return fail("录音立即结束了");
        case ThreadEnd::How::failed: break;
    }
    set_message(end.error->message());
    std::filesystem::remove(request.file_path, ec);  // a failure to delete is ignored
    return std::unexpected(*end.error);
}

Result<std::filesystem::path> Recorder::stop_recording() {
    std::lock_guard control(control_);
    std::optional<ActiveRecording> recording;
    {
        std::lock_guard lock(recording_mutex_);
        recording.swap(recording_);
        if (!recording) return fail(kNoRecordingText);
        // Setting the stop flag makes the late-end hook return early, so this function alone
        // reports the outcome; status() already sees no recording once the lock is released.
        recording->shared->stop.store(true);
    }
    meter_.reset();
    const ThreadEnd end = recording->thread->join();
    switch (end.how) {
        // A crash is returned but not written into the message.
        case ThreadEnd::How::crashed: return fail(kRecordingCrashedText);
        case ThreadEnd::How::failed:
            // The stream ended under it and the file was finished: a recording as good as a stopped one.
            if (recording->shared->file_kept.load()) break;
            set_message(end.error->message());
            return std::unexpected(*end.error);
        case ThreadEnd::How::succeeded: break;
    }
    // A good stop clears any earlier message.
    set_message("");
    return recording->request.file_path;
}

RecorderStatus Recorder::status() const {
    RecorderStatus status;
    // Read with no slot lock held; the monitor lock is released before the recording lock is
    // taken, so status() never holds two slot locks.
    const MeterLevels levels = meter_.levels();
    status.peak_l = levels.peak_l;
    status.peak_r = levels.peak_r;
    status.hold_l = levels.hold_l;
    status.hold_r = levels.hold_r;
    bool monitoring = false;
    {
        std::lock_guard lock(monitor_mutex_);
        monitoring = monitor_ && running(monitor_->shared) && !monitor_->thread->ended();
    }
    std::lock_guard lock(recording_mutex_);
    bool ended = false;
    {
        std::lock_guard message(message_mutex_);
        status.message = last_message_;
        ended = recording_ && recording_->shared->ended.load();
    }
    // With no recording slot, state and the device fields keep RecorderStatus's defaults and only
    // here is monitoring reported.
    if (!recording_) {
        status.monitoring = monitoring;
        return status;
    }
    const RecordingRequest& r = recording_->request;
    // Shows "idle" once a stop was requested or the thread ended by itself, while the slot still
    // holds the recording.
    status.state = running(recording_->shared) && !ended ? "recording" : "idle";
    status.device_id = r.device_id;
    status.device_name = r.device_name;
    status.device_kind = r.device_kind;
    status.recording_id = r.recording_id;
    status.file_path = path_display(r.file_path);
    // Frames counted by the worker over the stored rate: 96000 frames at 48000 Hz reads 2.0
    // seconds.
    status.elapsed_secs =
        static_cast<double>(recording_->shared->frame_count.load()) / static_cast<double>(recording_->sample_rate);
    return status;
}

std::shared_ptr<Recorder> make_recorder() { return std::make_shared<Recorder>(sound_server_workers()); }

}  // namespace tavro
