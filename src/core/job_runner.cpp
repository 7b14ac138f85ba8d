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

void CommandExecutor::submit(Placement where, std::move_only_function<void()> work,
                             std::move_only_function<void(std::string)> start_failed) {
    if (where == Placement::Pool) {
        pool_.post(std::move(work));
        return;
    }
    auto thread = start_app_thread(kOwnThreadName, std::move(work), factory_);
    if (!thread) {
        start_failed(thread.error());
        return;
    }
    thread->detach();  // it answers on its own; nobody waits for it here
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
