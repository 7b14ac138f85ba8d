#pragma once
// Where work runs off the caller's thread.
//
// Every thread the program starts goes through `thread_entry` (usually via
// `start_app_thread`), which catches whatever the body throws: an exception
// leaving a std::thread would call std::terminate and end the program.
//
// How the dispatcher runs each kind of command (RunKind in
// dispatch/command_table.hpp; T is the answer's value type; `answer` is
// called exactly once with the value or the error text):
//   - pool:             executor.run<T>(Placement::Pool, body, answer)
//   - blocking_thread:  executor.run<T>(Placement::OwnThread, body, answer); the body
//                       makes the row's check, then runs the row's job on a
//                       "tavro-blocking" thread through run_on_blocking_thread
//                       and joins it
//   - own_thread (import_text_file, the recognition batches):
//                       executor.run<T>(Placement::OwnThread, body, answer,
//                                       Interruption::Import /* import_text_file */
//                                       or Interruption::Bare /* recognition batches */)
//   - a job that answers nobody (the FFmpeg component download):
//                       start_detached_job(executor, job), an own thread too
// Long bodies get a fresh thread each, never a pool slot: a batch may hold
// its call for hours and must not starve the commands that come after it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace tavro {

inline constexpr const char* kBlockingThreadName = "tavro-blocking";
inline constexpr std::string_view kJobCrashedText = "后台任务异常退出";

// ---- starting threads ----

// What a new thread runs.
using ThreadStart = std::move_only_function<void()>;
// Starts a thread running the given routine. The system one constructs a
// std::thread, which throws std::system_error when the system refuses; tests
// pass one that throws to reach the start-failure paths.
using ThreadFactory = std::function<std::thread(ThreadStart)>;
const ThreadFactory& system_thread_factory();

// The body of a thread ended by an exception.
struct ThreadCrashed {};

// Shared by a thread and whoever joins it; holds the body's result once the
// thread has ended, and stays empty when the body threw.
template <class R>
struct ResultSlot {
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::optional<Stored> result;
};

namespace detail {
// Gives the calling thread its system name (at most 15 bytes; longer names are not set).
void name_current_thread(const std::string& name) noexcept;
// "无法启动后台任务：{}"
std::string thread_start_failed_text(std::string_view reason);
// The system's reason for a refused thread start.
std::string thread_start_error_text(const std::exception_ptr& error);
}  // namespace detail

// The start routine of every thread of the program: names the thread when
// `name` is not empty, runs the body, catches anything it throws, stores its
// result in the slot and releases this thread's share of the slot (a detached
// thread thereby frees the slot itself).
template <class Body>
void thread_entry(std::string name, Body body, std::shared_ptr<ResultSlot<std::invoke_result_t<Body&>>> slot) noexcept {
    using R = std::invoke_result_t<Body&>;
    if (!name.empty()) detail::name_current_thread(name);
    try {
        if constexpr (std::is_void_v<R>) {
            body();
            slot->result.emplace();
        } else {
            slot->result.emplace(body());
        }
    } catch (...) {
        // the slot stays empty: the body crashed
    }
    slot.reset();
}

// A started thread and its result slot. Destroying or detaching it leaves the
// thread running on its own; join() waits with no time limit.
template <class R>
class AppThread {
public:
    AppThread(std::thread thread, std::shared_ptr<ResultSlot<R>> slot)
        : thread_(std::move(thread)), slot_(std::move(slot)) {}
    AppThread(AppThread&&) noexcept = default;
    AppThread& operator=(AppThread&& other) noexcept {
        if (this != &other) {
            detach();
            thread_ = std::move(other.thread_);
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    ~AppThread() { detach(); }

    bool joinable() const noexcept { return thread_.joinable(); }

    // The body's result, or ThreadCrashed when it threw.
    std::expected<R, ThreadCrashed> join() {
        if (!thread_.joinable()) return std::unexpected(ThreadCrashed{});
        thread_.join();
        auto slot = std::move(slot_);
        if (!slot || !slot->result) return std::unexpected(ThreadCrashed{});
        if constexpr (std::is_void_v<R>) return {};
        else return std::move(*slot->result);
    }

    void detach() noexcept {
        if (thread_.joinable()) thread_.detach();
        slot_.reset();
    }

private:
    std::thread thread_;
    std::shared_ptr<ResultSlot<R>> slot_;
};

// Starts `body` on a new thread through thread_entry. On failure the body is
// dropped without running and the error is the system's reason
// ("<message> (os error N)").
template <class Body>
std::expected<AppThread<std::invoke_result_t<Body&>>, std::string> start_app_thread(
    std::string name, Body body, const ThreadFactory& factory = system_thread_factory()) {
    using R = std::invoke_result_t<Body&>;
    auto slot = std::make_shared<ResultSlot<R>>();
    try {
        std::thread thread = factory([name = std::move(name), body = std::move(body), slot]() mutable {
            thread_entry(std::move(name), std::move(body), std::move(slot));
        });
        return AppThread<R>(std::move(thread), std::move(slot));
    } catch (...) {
        return std::unexpected(detail::thread_start_error_text(std::current_exception()));
    }
}

// ---- the blocking runner ----

namespace detail {
template <class Result>
struct JobResult;
template <class T>
struct JobResult<std::expected<T, std::string>> {
    using Value = T;
};
template <class T>
struct JobResult<std::expected<T, Error>> {
    using Value = T;
};

template <class T>
std::expected<T, std::string> job_answer(std::expected<T, std::string> result) {
    return result;
}
template <class T>
std::expected<T, std::string> job_answer(std::expected<T, Error> result) {
    return to_text_result(std::move(result));
}
}  // namespace detail

// The value type of a job returning std::expected<T, std::string> or Result<T>.
template <class Job>
using JobValue = typename detail::JobResult<std::invoke_result_t<Job&>>::Value;

// Runs `job` on a fresh thread named "tavro-blocking" and waits for it with no
// time limit. Answers the job's value or its error text unchanged (a chained
// error gives its outermost message); "后台任务异常退出" when the job threw;
// "无法启动后台任务：{}" with the system's reason when no thread could be started.
template <class Job>
std::expected<JobValue<Job>, std::string> run_on_blocking_thread(
    Job job, const ThreadFactory& factory = system_thread_factory()) {
    auto thread = start_app_thread(kBlockingThreadName, std::move(job), factory);
    if (!thread) return std::unexpected(detail::thread_start_failed_text(thread.error()));
    auto outcome = thread->join();
    if (!outcome) return std::unexpected(std::string(kJobCrashedText));
    return detail::job_answer(std::move(*outcome));
}

// ---- command execution ----

// Which text a body that does not complete answers: "任务中断：{}", or
// "导入中断：{}" for import_text_file, or the description alone (the two
// recognition batches).
enum class Interruption { Task, Import, Bare };
std::string interrupted_text(Interruption kind, std::string_view description);

// Where a command body runs.
enum class Placement {
    Pool,       // a thread of the fixed worker pool: short commands only
    OwnThread,  // a fresh thread started for this call alone
};

// A fixed set of threads running queued work in order of arrival.
class WorkerPool {
public:
    // Starts the threads (named "tavro-worker"). Throws std::system_error only
    // when not a single thread can be started.
    explicit WorkerPool(std::size_t threads, const ThreadFactory& factory = system_thread_factory());
    // Runs what is still queued, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `work`; anything it throws is caught and dropped.
    void post(std::move_only_function<void()> work);
    std::size_t thread_count() const noexcept { return threads_.size(); }

private:
    void work_loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> queue_;
    bool stopping_ = false;
    std::vector<AppThread<void>> threads_;
};

// Runs command bodies and hands their outcome to an answer callback, exactly
// once, on the thread that ran the body.
class CommandExecutor {
public:
    template <class T>
    using Body = std::move_only_function<std::expected<T, std::string>()>;
    template <class T>
    using Answer = std::move_only_function<void(std::expected<T, std::string>)>;

    static std::size_t default_pool_size() noexcept;

    explicit CommandExecutor(std::size_t pool_threads = default_pool_size(),
                             ThreadFactory factory = system_thread_factory());

    // If `body` throws, the answer is interrupted_text(kind, "task N panicked
    // [with message M]"). If no own thread can be started, the answer (given on
    // the calling thread) is interrupted_text(kind, <the system's reason>).
    template <class T>
    void run(Placement where, Body<T> body, Answer<T> answer, Interruption kind = Interruption::Task) {
        const std::uint64_t id = next_task_id();
        auto shared_answer = std::make_shared<Answer<T>>(std::move(answer));
        auto work = [body = std::move(body), shared_answer, kind, id]() mutable {
            std::expected<T, std::string> outcome = [&]() -> std::expected<T, std::string> {
                try {
                    return body();
                } catch (const std::exception& e) {
                    return std::unexpected(interrupted_text(kind, panic_description(id, e.what())));
                } catch (...) {
                    return std::unexpected(interrupted_text(kind, panic_description(id, nullptr)));
                }
            }();
            (*shared_answer)(std::move(outcome));
        };
        auto start_failed = [shared_answer, kind](std::string reason) {
            (*shared_answer)(std::unexpected(interrupted_text(kind, reason)));
        };
        submit(where, std::move(work), std::move(start_failed));
    }

    // A blocking_thread command: run_on_blocking_thread(job) on a thread of its own.
    template <class Job>
    void run_blocking(Job job, Answer<JobValue<Job>> answer) {
        run<JobValue<Job>>(
            Placement::OwnThread,
            [job = std::move(job), factory = factory_]() mutable { return run_on_blocking_thread(std::move(job), factory); },
            std::move(answer));
    }

private:
    static std::string panic_description(std::uint64_t id, const char* message);
    std::uint64_t next_task_id() noexcept;
    void submit(Placement where, std::move_only_function<void()> work,
                std::move_only_function<void(std::string)> start_failed);

    ThreadFactory factory_;
    std::atomic<std::uint64_t> task_ids_{0};
    WorkerPool pool_;
};

// A job that answers nobody (it reports through events, like the FFmpeg
// component download): runs on an own thread of `executor`, as a command's
// long body does. Error: "无法启动后台任务：{}" when no thread could be
// started, or the executor starts no more; the job has then not run. What
// the job throws is dropped.
std::expected<void, std::string> start_detached_job(CommandExecutor& executor, std::move_only_function<void()> job);

}  // namespace tavro
