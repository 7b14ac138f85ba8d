/*
 * Tests the program's thread helpers. run_on_blocking_thread runs one job on a new thread named
 * "tavro-blocking" and answers a std::expected with a string error. start_app_thread returns a
 * joinable handle. CommandExecutor runs command bodies on a WorkerPool or on their own threads and
 * passes each outcome to an answer callback. Every thread is created through a ThreadFactory, so
 * refusing_after can imitate a system out of threads after a set number of starts. Latches polled
 * by wait_for show that jobs really overlap without hanging the suite.
 */
#include "core/job_runner.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <system_error>

#include "core/app_state.hpp"
#include "core/settings.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;

// The buffer is 16 bytes because pthread names hold at most 15 bytes plus the terminator;
// "tavro-blocking" has 14.
std::string current_thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Waits for the latch, giving up after a minute so that a fault shows as a
// failed test instead of a hung suite.
bool wait_for(std::latch& latch) {
    for (int i = 0; i < 6000; ++i) {
        if (latch.try_wait()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A factory that starts `allowed` threads and then refuses like a system out
// of threads.
ThreadFactory refusing_after(int allowed) {
    // The counter is shared through a shared_ptr so that every copy of the factory counts
    // together. fetch_add returns the earlier count, so refusing_after(2) lets calls 0 and 1 start
    // and throws from the third call on.
    auto count = std::make_shared<std::atomic<int>>(0);
    return [count, allowed](ThreadStart start) {
        if (count->fetch_add(1) >= allowed)
            throw std::system_error(EAGAIN, std::system_category(), "thread");
        return std::thread(std::move(start));
    };
}

// The text expected for the EAGAIN system_error thrown above: the system message followed by its
// number.
const std::string kRefusedReason = "Resource temporarily unavailable (os error 11)";

TEST(RunOnBlockingThread, AnswersValuesAndErrorTextsUnchanged) {
    auto value = run_on_blocking_thread([]() -> std::expected<int, std::string> { return 42; });
    EXPECT_EQ(value, 42);

    auto nothing = run_on_blocking_thread([]() -> std::expected<void, std::string> { return {}; });
    EXPECT_TRUE(nothing.has_value());

    const std::string text = "音色接口 返回 500 Internal Server Error: boom";
    auto error = run_on_blocking_thread([&]() -> std::expected<int, std::string> { return std::unexpected(text); });
    EXPECT_EQ(error, std::unexpected(text));

    // a chained error answers its outermost message only
    auto chained = run_on_blocking_thread([]() -> Result<std::string> {
        return fail("无法连接 TTS 服务：http://127.0.0.1:1203/tts", Error("connection refused"));
    });
    EXPECT_EQ(chained, std::unexpected(std::string("无法连接 TTS 服务：http://127.0.0.1:1203/tts")));
}

TEST(RunOnBlockingThread, RunsOnItsOwnNamedThread) {
    const auto caller = std::this_thread::get_id();
    auto seen = run_on_blocking_thread([caller]() -> std::expected<std::string, std::string> {
        if (std::this_thread::get_id() == caller) return std::unexpected("ran on the caller's thread");
        return current_thread_name();
    });
    EXPECT_EQ(seen, "tavro-blocking");
}

// Any thrown value, whether a std::exception or an int, becomes the same fixed crash text; "boom"
// is not kept.
TEST(RunOnBlockingThread, AThrowingJobAnswersTheCrashText) {
    auto std_exception = run_on_blocking_thread([]() -> std::expected<int, std::string> {
        throw std::runtime_error("boom");
    });
    EXPECT_EQ(std_exception, std::unexpected(std::string("后台任务异常退出")));

    auto anything = run_on_blocking_thread([]() -> std::expected<void, std::string> { throw 7; });
    EXPECT_EQ(anything, std::unexpected(std::string("后台任务异常退出")));
}

// The factory refuses the very first start, so the job never runs and the answer is the
// start-failure prefix plus the system reason.
TEST(RunOnBlockingThread, ARefusedThreadDropsTheJobUnrun) {
    bool ran = false;
    auto result = run_on_blocking_thread(
        [&ran]() -> std::expected<int, std::string> {
            ran = true;
            return 1;
        },
        refusing_after(0));
    EXPECT_EQ(result, std::unexpected("无法启动后台任务：" + kRefusedReason));
    EXPECT_FALSE(ran);
}

TEST(RunOnBlockingThread, TwoJobsRunAtTheSameTime) {
    // Each job waits until both have started: with one job at a time the
    // latch would never open.
    std::latch both_started(2);
    auto job = [&both_started]() -> std::expected<bool, std::string> {
        both_started.count_down();
        return wait_for(both_started);
    };
    auto first = std::async(std::launch::async, [&] { return run_on_blocking_thread(job); });
    auto second = std::async(std::launch::async, [&] { return run_on_blocking_thread(job); });
    EXPECT_EQ(first.get(), true);
    EXPECT_EQ(second.get(), true);
}

// The database is opened, given its schema and shared through a PoisonableMutex in AppState. The
// job throws while its guard is held, which poisons the mutex: every later lock() answers no
// value, and store_service_base reports the poisoned-lock text.
TEST(RunOnBlockingThread, AJobThrowingWhileHoldingTheDatabasePoisonsIt) {
    test::TempDir dir;
    auto db = Database::open(dir / "tasks.db");
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->apply_schema().has_value());
    auto state = std::make_shared<AppState>();
    state->db = std::make_shared<PoisonableMutex<Database>>(std::move(*db));

    auto crashed = run_on_blocking_thread([shared = state->db]() -> std::expected<void, std::string> {
        auto guard = shared->lock();
        if (!guard) return std::unexpected(std::string(kPoisonedLockText));
        throw std::runtime_error("failed while holding the database");
    });
    EXPECT_EQ(crashed, std::unexpected(std::string("后台任务异常退出")));

    EXPECT_FALSE(state->db->lock().has_value());
    EXPECT_EQ(store_service_base(*state, "http://h"), std::unexpected(std::string("poisoned lock: another task failed inside")));
}

// The token's only owner is the body, which moves it into its result. Nobody joins after detach,
// so the weak_ptr can expire only if the finished thread frees its stored result on its own. go
// holds the body back until after detach, and the check polls for up to 60 s.
TEST(StartAppThread, ADetachedThreadFreesItsResultSlot) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::latch go(1);
    auto thread = start_app_thread("", [token = std::move(token), &go]() mutable {
        go.wait();
        return std::move(token);  // the result keeps the token alive while the slot lives
    });
    ASSERT_TRUE(thread.has_value());
    thread->detach();
    go.count_down();
    int spins = 0;
    while (!watch.expired() && spins++ < 6000) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(watch.expired());
}

TEST(StartAppThread, JoinReportsACrash) {
    auto thread = start_app_thread("preview-worker", []() -> int { throw std::logic_error("x"); });
    ASSERT_TRUE(thread.has_value());
    // join answers no value when the body threw.
    EXPECT_FALSE(thread->join().has_value());

    auto named = start_app_thread("preview-worker", [] { return current_thread_name(); });
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->join(), "preview-worker");
}

// ---- command execution ----

template <class T>
struct AnswerBox {
    // Turns the answer callback into a blocking wait: answer() returns a callback that sets the
    // promise, and get() blocks until it is called. Each box takes one answer and one get, since a
    // promise value and its future can each be used once.
    std::promise<std::expected<T, std::string>> promise;
    CommandExecutor::Answer<T> answer() {
        return [this](std::expected<T, std::string> outcome) { promise.set_value(std::move(outcome)); };
    }
    std::expected<T, std::string> get() { return promise.get_future().get(); }
};

// Two pool threads. For both placements, values and error texts pass through to the answer
// unchanged.
TEST(CommandExecutor, AnswersBodiesOnThePoolAndOnOwnThreads) {
    CommandExecutor executor(2);
    for (Placement where : {Placement::Pool, Placement::OwnThread}) {
        AnswerBox<std::string> ok;
        executor.run<std::string>(where, [] { return std::expected<std::string, std::string>("done"); }, ok.answer());
        EXPECT_EQ(ok.get(), "done");

        AnswerBox<std::string> refused;
        executor.run<std::string>(
            where, [] { return std::expected<std::string, std::string>(std::unexpect, "写入组件失败：x"); },
            refused.answer());
        EXPECT_EQ(refused.get(), std::unexpected(std::string("写入组件失败：x")));
    }
}

// run_blocking uses the same named thread and the same crash text as run_on_blocking_thread.
TEST(CommandExecutor, BlockingJobsRunOnANamedThreadOfTheirOwn) {
    CommandExecutor executor(1);
    AnswerBox<std::string> named;
    executor.run_blocking([]() -> std::expected<std::string, std::string> { return current_thread_name(); },
                          named.answer());
    EXPECT_EQ(named.get(), "tavro-blocking");

    AnswerBox<int> crashed;
    executor.run_blocking([]() -> std::expected<int, std::string> { throw std::runtime_error("x"); }, crashed.answer());
    EXPECT_EQ(crashed.get(), std::unexpected(std::string("后台任务异常退出")));

    // pool thread and the command's own thread start, the blocking one is refused
    CommandExecutor refusing(1, refusing_after(2));
    AnswerBox<int> refused;
    refusing.run_blocking([]() -> std::expected<int, std::string> { return 1; }, refused.answer());
    EXPECT_EQ(refused.get(), std::unexpected("无法启动后台任务：" + kRefusedReason));
}

// Unlike run_on_blocking_thread, a throwing body here keeps the exception message. The prefix
// depends on Interruption (Task, Import, or none for Bare), then comes "task ", a middle part the
// test does not compare, and " panicked with message boom".
TEST(CommandExecutor, ABodyThatThrowsAnswersTheInterruptionText) {
    CommandExecutor executor(1);
    const struct {
        Placement where;
        Interruption kind;
        const char* prefix;
    } cases[] = {
        {Placement::Pool, Interruption::Task, "任务中断：task "},
        {Placement::OwnThread, Interruption::Task, "任务中断：task "},
        {Placement::OwnThread, Interruption::Import, "导入中断：task "},
        {Placement::OwnThread, Interruption::Bare, "task "},
    };
    for (const auto& c : cases) {
        AnswerBox<int> box;
        executor.run<int>(c.where, []() -> std::expected<int, std::string> { throw std::runtime_error("boom"); },
                          box.answer(), c.kind);
        auto outcome = box.get();
        ASSERT_FALSE(outcome.has_value());
        EXPECT_TRUE(outcome.error().starts_with(c.prefix)) << outcome.error();
        EXPECT_TRUE(outcome.error().ends_with(" panicked with message boom")) << outcome.error();
    }
    // A non-standard exception has no message, so the text ends at " panicked"; with no kind
    // given, the Task prefix is used.
    AnswerBox<void> silent;
    executor.run<void>(Placement::Pool, []() -> std::expected<void, std::string> { throw 1; }, silent.answer());
    auto outcome = silent.get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().starts_with("任务中断：task ") && outcome.error().ends_with(" panicked"))
        << outcome.error();

    // the pool survives a throwing body
    AnswerBox<int> after;
    executor.run<int>(Placement::Pool, [] { return std::expected<int, std::string>(3); }, after.answer());
    EXPECT_EQ(after.get(), 3);
}

TEST(CommandExecutor, ARefusedOwnThreadAnswersAtOnce) {
    CommandExecutor executor(1, refusing_after(1));  // the pool's one thread, then nothing
    bool ran = false;
    AnswerBox<int> box;
    // The start is refused, so the answer arrives without the body running, carrying the Import
    // prefix and the system reason.
    executor.run<int>(Placement::OwnThread, [&ran] { ran = true; return std::expected<int, std::string>(1); },
                      box.answer(), Interruption::Import);
    EXPECT_EQ(box.get(), std::unexpected("导入中断：" + kRefusedReason));
    EXPECT_FALSE(ran);
}

TEST(CommandExecutor, ALongBodyDoesNotOccupyThePool) {
    // One pool thread: a long body on it would keep the short command below
    // from ever running, and the long body waits for that command.
    CommandExecutor executor(1);
    std::latch short_done(1);
    AnswerBox<bool> long_box;
    executor.run<bool>(Placement::OwnThread, [&short_done] { return std::expected<bool, std::string>(wait_for(short_done)); },
                       long_box.answer());
    AnswerBox<int> short_box;
    executor.run<int>(Placement::Pool, [&short_done] { short_done.count_down(); return std::expected<int, std::string>(1); },
                      short_box.answer());
    EXPECT_EQ(short_box.get(), 1);
    EXPECT_EQ(long_box.get(), true);
}

// captured is copied into both bodies and the local copy is reset, so the bodies are its only
// owners. With a deadline of now, wait_for_jobs answers false while both still block. After
// release it answers true only once the threads are joined, so the weak_ptr has expired and both
// answers hold 0.
TEST(CommandExecutor, WaitsForEveryBodyAndJoinsItsThreadAtExit) {
    CommandExecutor executor(1);
    std::latch release(1);
    auto captured = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = captured;
    AnswerBox<int> own, pooled;
    for (auto [where, box] : {std::pair{Placement::OwnThread, &own}, std::pair{Placement::Pool, &pooled}}) {
        executor.run<int>(
            where, [&release, captured] { return std::expected<int, std::string>(wait_for(release) ? *captured : -1); },
            box->answer());
    }
    captured.reset();
    // both bodies still wait: the wait gives up at its deadline and says so
    EXPECT_FALSE(executor.wait_for_jobs(std::chrono::steady_clock::now()));
    release.count_down();
    EXPECT_TRUE(executor.wait_for_jobs(std::chrono::steady_clock::now() + std::chrono::minutes(5)));
    // the threads are joined and what the bodies held is gone
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(own.get(), 0);
    EXPECT_EQ(pooled.get(), 0);

    // once the program closes, nothing new starts
    for (Placement where : {Placement::Pool, Placement::OwnThread}) {
        // After wait_for_jobs the executor is closing: every later run, on the pool or on its own
        // thread, is answered with the closing text and its body never runs.
        bool ran = false;
        AnswerBox<int> late;
        executor.run<int>(where, [&ran] { ran = true; return std::expected<int, std::string>(1); }, late.answer());
        EXPECT_EQ(late.get(), std::unexpected(std::string("任务中断：the program is closing")));
        EXPECT_FALSE(ran);
    }
}

// The WorkerPool constructor throws the factory's system_error when not one thread starts. When 2
// of 3 start, it keeps working with those 2.
TEST(WorkerPool, NoThreadAtAllIsAnError) {
    EXPECT_THROW(WorkerPool(2, refusing_after(0)), std::system_error);
    WorkerPool partial(3, refusing_after(2));
    EXPECT_EQ(partial.thread_count(), 2u);
}

}  // namespace
}  // namespace tavro
