#include "core/job_runner.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "core/text.hpp"

namespace tavro {

namespace {
constexpr const char* kPoolThreadName = "tavro-worker";
constexpr const char* kOwnThreadName = "tavro-task";
}  // namespace

const ThreadFactory& system_thread_factory() {
    static const ThreadFactory factory = [](ThreadStart start) { return std::thread(std::move(start)); };
    return factory;
}

namespace detail {

void name_current_thread(const std::string& name) noexcept {
    // Linux keeps at most 15 bytes; a longer name is refused (ERANGE) and the
    // thread keeps its inherited name. Nothing depends on the result.
    (void)pthread_setname_np(pthread_self(), name.c_str());
}

std::string thread_start_failed_text(std::string_view reason) {
    return fmt::format("无法启动后台任务：{}", reason);
}

std::string thread_start_error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return os_error_text(e.code());
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace detail

std::string interrupted_text(Interruption kind, std::string_view description) {
    switch (kind) {
        case Interruption::Import: return fmt::format("导入中断：{}", description);
        case Interruption::Bare: return std::string(description);
        case Interruption::Task: break;
    }
    return fmt::format("任务中断：{}", description);
}

// ---- WorkerPool ----

WorkerPool::WorkerPool(std::size_t threads, const ThreadFactory& factory) {
    std::string first_failure;
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        auto thread = start_app_thread(kPoolThreadName, [this] { work_loop(); }, factory);
        if (thread) threads_.push_back(std::move(*thread));
        else if (first_failure.empty()) first_failure = thread.error();
    }
    // Fewer threads still serve every command; none cannot.
    if (threads_.empty())
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "no worker thread could be started: " + first_failure);
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) (void)thread.join();
}

void WorkerPool::post(std::move_only_function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void WorkerPool::work_loop() {
    for (;;) {
        std::move_only_function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing left to run
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            work();
        } catch (...) {
            // one failed item must not take the worker down with it
        }
    }
}

// ---- CommandExecutor ----

std::size_t CommandExecutor::default_pool_size() noexcept {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

CommandExecutor::CommandExecutor(std::size_t pool_threads, ThreadFactory factory)
    : factory_(std::move(factory)), pool_(pool_threads, factory_) {}

std::uint64_t CommandExecutor::next_task_id() noexcept { return task_ids_.fetch_add(1) + 1; }

std::string CommandExecutor::panic_description(std::uint64_t id, const char* message) {
    if (message && *message) return fmt::format("task {} panicked with message {}", id, lossy_utf8(message));
    return fmt::format("task {} panicked", id);
}

CommandExecutor::~CommandExecutor() {
    std::map<std::uint64_t, AppThread<void>> threads;
    {
        std::lock_guard lock(jobs_mutex_);
        threads.swap(own_threads_);
    }
    for (auto& [serial, thread] : threads) (void)thread.join();
    // the pool runs what is still queued and joins its threads as it goes
}

void CommandExecutor::submit(Placement where, std::move_only_function<void()> work,
                             std::move_only_function<void(std::string)> start_failed) {
    std::unique_lock lock(jobs_mutex_);
    if (closing_) {
        lock.unlock();
        start_failed("the program is closing");
        return;
    }
    ++jobs_running_;
    if (where == Placement::Pool) {
        lock.unlock();
        pool_.post([this, work = std::move(work)]() mutable {
            try {
                work();
            } catch (...) {
                // the pool would drop it the same way; the job has ended all the same
            }
            work = nullptr;
            job_ended(std::nullopt);
        });
        return;
    }
    join_ended_threads(lock);
    // Started under the lock: the thread reports its end under it too, so it
    // is always in the table by then.
    const std::uint64_t serial = ++thread_serial_;
    auto thread = start_app_thread(
        kOwnThreadName,
        [this, serial, work = std::move(work)]() mutable {
            try {
                work();
            } catch (...) {
                // thread_entry would drop it the same way
            }
            work = nullptr;  // what the body captured goes before the thread counts as ended
            job_ended(serial);
        },
        factory_);
    if (!thread) {
        --jobs_running_;
        lock.unlock();
        start_failed(thread.error());
        return;
    }
    own_threads_.emplace(serial, std::move(*thread));
}

void CommandExecutor::job_ended(std::optional<std::uint64_t> own_thread) noexcept {
    {
        std::lock_guard lock(jobs_mutex_);
        --jobs_running_;
        if (own_thread) ended_threads_.push_back(*own_thread);
    }
    job_ended_.notify_all();
}

void CommandExecutor::join_ended_threads(std::unique_lock<std::mutex>&) {
    for (const std::uint64_t serial : ended_threads_) {
        auto found = own_threads_.find(serial);
        if (found == own_threads_.end()) continue;
        (void)found->second.join();  // its body has returned; the thread only exits now
        own_threads_.erase(found);
    }
    ended_threads_.clear();
}

bool CommandExecutor::wait_for_jobs(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(jobs_mutex_);
    closing_ = true;
    if (!job_ended_.wait_until(lock, deadline, [this] { return jobs_running_ == 0; })) return false;
    join_ended_threads(lock);
    return true;
}

std::expected<void, std::string> start_detached_job(CommandExecutor& executor, std::move_only_function<void()> job) {
    // The body never fails, so the answer carries an error only when the body
    // did not run, and the executor gives that one at once, on this thread.
    auto refused = std::make_shared<std::optional<std::string>>();
    executor.run<void>(
        Placement::OwnThread,
        [job = std::move(job)]() mutable -> std::expected<void, std::string> {
            try {
                job();
            } catch (...) {
            }
            return {};
        },
        [refused](std::expected<void, std::string> outcome) {
            if (!outcome) *refused = std::move(outcome.error());
        },
        Interruption::Bare);
    if (*refused) return std::unexpected(detail::thread_start_failed_text(**refused));
    return {};
}

}  // namespace tavro
