/*
 * Owns one mainloop and context and drives them only from the calling thread. connect creates
 * both, connects without autospawn and waits for READY. wait_until polls in short slices until a
 * condition holds, the context breaks, the deadline passes or the stop flag is set; finish waits
 * for an operation the same way. pump runs one non-blocking iteration for the capture loop.
 */
#include "recorder/pulse_session.hpp"

#include <fmt/format.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <algorithm>

namespace tavro {

namespace {

using Clock = std::chrono::steady_clock;

// The longest single poll, so a stop request or the deadline is seen soon.
constexpr int kPollSliceMs = 20;

// FAILED and TERMINATED are final; a context in either never becomes READY.
bool context_broken(pa_context* context) {
    const pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

}  // namespace

std::string pulse_error_text(int code) {
    const char* text = pa_strerror(code);
    // Without text from the library, only the code in parentheses is shown; otherwise the text is
    // followed by the code.
    if (text == nullptr || *text == '\0') return fmt::format("({})", code);
    return fmt::format("{} ({})", text, code);
}

Result<std::unique_ptr<PulseSession>> PulseSession::connect(const std::atomic<bool>* stop) {
    pa_mainloop* mainloop = pa_mainloop_new();
    if (mainloop == nullptr) return fail("连接声音服务失败：" + pulse_error_text(PA_ERR_INTERNAL));
    pa_context* context = pa_context_new(pa_mainloop_get_api(mainloop), "Tavro_TTS");
    if (context == nullptr) {
        pa_mainloop_free(mainloop);
        return fail("连接声音服务失败：" + pulse_error_text(PA_ERR_INTERNAL));
    }
    // Created before connecting, so every early return below frees the context and mainloop
    // through the destructor.
    std::unique_ptr<PulseSession> session(new PulseSession(mainloop, context, stop));
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail("连接声音服务失败：" + session->last_error_text());
    auto ready = session->wait_until([context] { return pa_context_get_state(context) == PA_CONTEXT_READY; },
                                     "连接声音服务");
    if (!ready) {
        // A broken context reports the server's reason; otherwise the timeout text from wait_until
        // stays.
        if (context_broken(context)) return fail("连接声音服务失败：" + session->last_error_text());
        return std::unexpected(std::move(ready.error()));
    }
    return session;
}

PulseSession::~PulseSession() {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_mainloop_free(mainloop_);
}

Status PulseSession::wait_until(const std::function<bool()>& done, std::string_view what,
                                std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (done()) return {};
        if (context_broken(context_)) return fail(last_error_text());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A set stop flag is reported with the same timeout text.
        if (left <= 0 || (stop_ && stop_->load())) return fail(fmt::format("{}超时", what));
        // With 55 ms left, the poll takes 20 ms; with 7 ms left, it takes 7 ms. prepare takes
        // microseconds, hence the × 1000.
        const int slice = static_cast<int>(std::min<long long>(left, kPollSliceMs));
        if (pa_mainloop_prepare(mainloop_, slice * 1000) < 0 || pa_mainloop_poll(mainloop_) < 0 ||
            pa_mainloop_dispatch(mainloop_) < 0)
            return fail(last_error_text());
    }
}

Status PulseSession::finish(pa_operation* operation, std::string_view what) {
    if (operation == nullptr) return fail(last_error_text());
    auto done = wait_until([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, what);
    // Cancelling after a failed wait keeps the callback from writing into the caller's stack data
    // after it returns.
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

bool PulseSession::pump() {
    // A zero timeout handles whatever is pending without blocking the capture thread.
    if (pa_mainloop_iterate(mainloop_, 0, nullptr) < 0) return false;
    return !context_broken(context_);
}

std::string PulseSession::last_error_text() const { return pulse_error_text(pa_context_errno(context_)); }

}  // namespace tavro
