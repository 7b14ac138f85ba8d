#pragma once
// The page's side of the program: commands come in as script messages
// ({cmd, args}) and are answered with an envelope ({ok:true,value} or
// {ok:false,error}); events go out through window.__tavroEmit(name, payload).
// Answers and events from every thread travel through the one MainQueue.

#include <memory>
#include <string>
#include <string_view>

#include "core/events.hpp"
#include "dispatch/dispatcher.hpp"
#include "shell/event_batch.hpp"
#include "shell/shell_state.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace tavro {

// Arguments nested deeper than this are refused with "invalid message:
// arguments nested deeper than 64 levels" before they are converted.
inline constexpr int kMaxArgumentDepth = 64;

// Whether JSON text nests objects and arrays at most `limit` levels below its
// outermost value (the message's args are level 1), counted over the bytes
// before any parser recurses. Text that is not JSON is left to the parser.
bool json_text_nested_within(std::string_view text, int limit);

// Registers the "tavro" message handler (with reply) on the content manager.
void install_command_bridge(WebKitUserContentManager* manager, ShellState& shell);

// Event sink for the AppHandle: serialised on the sending thread by the
// caller, gathered, and handed to the page on the main thread, a burst of
// events in one call; dropped when no page view exists. Never waits for the
// main loop. The delivery of an event is queued no later than the event is
// sent, so an answer posted after it still reaches the page after it.
class PageEventSink final : public EventSink {
public:
    explicit PageEventSink(ShellState& shell) : shell_(shell), queue_(shell.queue) {}
    void send(PageEvent event, std::string payload_json) noexcept override;

private:
    ShellState& shell_;
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<EventBatch> pending_ = std::make_shared<EventBatch>();
};

// The envelope texts (exposed for tests).
std::string ok_envelope(std::string_view value_json);
std::string error_envelope(std::string_view error);

}  // namespace tavro
