#pragma once
// A started program core (real database in a temporary folder) with scripted
// dialogs and a recording launcher, and a way to make one call and wait for
// its answer.

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/desktop.hpp"
#include "core/job_runner.hpp"
#include "core/startup.hpp"
#include "dispatch/command_table.hpp"
#include "dispatch/dispatcher.hpp"
#include "recorder/recorder.hpp"
#include "support/test_support.hpp"
#include "updates/update_services.hpp"

namespace tavro::test {

// Answers each dialog from a queue (an empty queue answers "cancelled").
struct ScriptedDialogs final : Dialogs {
    std::mutex mutex;
    std::deque<std::optional<std::string>> answers;
    std::vector<DialogSpec> shown;

    void show(const DialogSpec& spec, DialogAnswer answer) override {
        std::optional<std::string> next;
        {
            std::lock_guard lock(mutex);
            shown.push_back(spec);
            if (!answers.empty()) {
                next = answers.front();
                answers.pop_front();
            }
        }
        answer(next);
    }
};

struct RecordingLauncher final : Launcher {
    std::mutex mutex;
    std::vector<std::string> shown;
    std::expected<void, std::string> show_item(const std::string& uri) override {
        std::lock_guard lock(mutex);
        shown.push_back(uri);
        return {};
    }
    std::expected<void, std::string> open_uri(const std::string&) override {
        return std::unexpected(std::string("unused"));
    }
};

// What a call came to: not handled (unknown name), or its one answer.
struct Outcome {
    bool handled = false;
    Reply reply;
};

// A pending call: the answer arrives on any thread.
struct PendingCall {
    bool handled = false;
    std::shared_ptr<std::promise<Reply>> promise = std::make_shared<std::promise<Reply>>();
    std::future<Reply> future = promise->get_future();
    std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);

    // Waits for the answer; the limit only keeps a broken dispatcher from hanging the suite.
    Reply wait() {
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return std::unexpected(std::string("<no answer>"));
        return future.get();
    }
};

inline PendingCall start_call(const AppHandle& app, std::string command, Payload args) {
    PendingCall call;
    Responder respond = [promise = call.promise, answers = call.answers](Reply reply) {
        if (answers->fetch_add(1) == 0) promise->set_value(std::move(reply));
    };
    call.handled = invoke_handler(app, Request{std::move(command), std::move(args), std::move(respond)});
    return call;
}

inline Outcome call(const AppHandle& app, std::string command, Payload args) {
    PendingCall pending = start_call(app, std::move(command), std::move(args));
    if (!pending.handled) return {false, std::unexpected(std::string())};
    Outcome outcome{true, pending.wait()};
    EXPECT_EQ(pending.answers->load(), 1);
    return outcome;
}

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = start_core_in(dir.path());
        ASSERT_TRUE(started) << started.error();
        app = *started;
        app.state->recorder = make_recorder();
        app.update_services = std::make_shared<UpdateServices>();
        app.executor = &executor;
        app.dialogs = dialogs;
        app.launcher = launcher;
    }

    CommandExecutor executor;  // declared first: it goes last, after every call has answered
    TempDir dir;
    AppHandle app;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
};

}  // namespace tavro::test
