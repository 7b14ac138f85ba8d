#pragma once
// One connection to the desktop's sound server (PulseAudio, or PipeWire's
// pulse server), owned by the thread that made it: its own main loop and
// context, so nothing about the server is shared between threads and no
// locks are needed. Every wait on the server has a deadline, so no caller
// hangs when the server is gone or stops answering.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

struct pa_context;
struct pa_mainloop;
struct pa_operation;

namespace tavro {

// How long any connect, stream start or list request may take.
inline constexpr std::chrono::milliseconds kPulseDeadline{5000};

// The server's text for an error code: "No such entity (5)".
std::string pulse_error_text(int code);

class PulseSession {
public:
    // Connects without ever starting a server. `stop`, when given, ends the
    // wait early (the caller is being asked to stop). Failures:
    // "连接声音服务失败：{text}" or "连接声音服务超时".
    static Result<std::unique_ptr<PulseSession>> connect(const std::atomic<bool>* stop = nullptr);
    ~PulseSession();
    PulseSession(const PulseSession&) = delete;
    PulseSession& operator=(const PulseSession&) = delete;

    pa_context* context() const { return context_; }
    pa_mainloop* mainloop() const { return mainloop_; }

    // Runs the main loop until `done` holds. Fails with the context's error
    // text when the connection breaks, or with "{what}超时" at the deadline.
    Status wait_until(const std::function<bool()>& done, std::string_view what,
                      std::chrono::milliseconds limit = kPulseDeadline);
    // Waits for a request to complete (and unrefs it); a null operation is
    // the context's error.
    Status finish(pa_operation* operation, std::string_view what);
    // Does pending work without blocking; false once the connection is gone.
    bool pump();
    // The text of the context's last error.
    std::string last_error_text() const;

private:
    PulseSession(pa_mainloop* mainloop, pa_context* context, const std::atomic<bool>* stop)
        : mainloop_(mainloop), context_(context), stop_(stop) {}

    pa_mainloop* mainloop_;
    pa_context* context_;
    const std::atomic<bool>* stop_;
};

}  // namespace tavro
