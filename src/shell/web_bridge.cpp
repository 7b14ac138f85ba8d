#include "shell/web_bridge.hpp"

#include <expected>

#include <fmt/format.h>

#include <webkit2/webkit2.h>

#include "core/text.hpp"
#include "shell/shell_commands.hpp"

namespace tavro {

namespace {

using nlohmann::json;

// Hands each event of a batch to the page's own function, in order; that
// function is missing until the bridge module ran, and then the events are
// dropped like events nobody listens to.
constexpr const char* kEmitBody =
    "if (typeof window.__tavroEmit === 'function') "
    "for (const [name, payload] of JSON.parse(events)) window.__tavroEmit(name, payload);";

std::string safe_utf8(std::string text) {
    // GVariant strings must be valid UTF-8
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ? text : lossy_utf8(text);
}

// A page call waiting for its answer, possibly for hours. WebKit objects are
// released on the main thread whichever thread drops the last reference.
//
// The answer is made in the shell's own context, never in the one the message
// arrived in: that one is WebKit's, which drops it after a second without
// messages. A call answered later (a clone reference's preparation takes
// tens of seconds) held the last reference to it, and releasing that tore
// down its JavaScript machine while WebKit's next one lived: under load the
// program died with SIGSEGV in that teardown (JSC::VM::~VM from the release
// below, WebKitGTK 2.50), taking the window with it.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;  // the shell's, never released
};

std::shared_ptr<PendingReply> hold_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), context};
    return std::shared_ptr<PendingReply>(pending, [](PendingReply* p) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<PendingReply*>(data);
                webkit_script_message_reply_unref(p->reply);
                delete p;
                return G_SOURCE_REMOVE;
            },
            p, nullptr);
    });
}

// The envelope goes to the page as JSON text, which the page's bridge parses.
// Handed over as a JavaScript object instead, WebKit copies it between the
// processes value by value: a batch of 10,000 tasks took over a second to
// arrive and held up the page's frames for 0.7 s (WebKitGTK 2.50), against
// about 0.1 s as text.
void return_envelope(const PendingReply& pending, const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(pending.context, safe_utf8(envelope).c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
}

// The Responder handed to the dispatcher: callable once, from any thread.
Responder make_responder(std::shared_ptr<MainQueue> queue, std::shared_ptr<PendingReply> pending) {
    return [queue = std::move(queue), pending = std::move(pending)](Reply reply) {
        std::string envelope = reply ? ok_envelope(*reply) : error_envelope(reply.error());
        queue->post([pending, envelope = std::move(envelope)] { return_envelope(*pending, envelope); });
    };
}

// Notes the call now and its answer when it is given (from any thread), so
// a test can see which calls waited for which answers.
Responder record_call(std::shared_ptr<AutomationRecord> log, const std::string& command, Responder respond) {
    log->add({{"command", command}, {"step", "call"}});
    return [log = std::move(log), command, respond = std::move(respond)](Reply reply) {
        log->add({{"command", command}, {"step", "answer"}, {"ok", reply.has_value()}});
        respond(std::move(reply));
    };
}

// A page message decoded: {cmd, args}, args an empty object when missing.
struct PageCall {
    std::string command;
    json args;
};

// Counts levels with a stack of its own, never by recursion, and answers
// false at the first object or array deeper than `limit` (the message itself
// is level 0, its args level 1).
constexpr const char* kNestingCheck = R"JS((function (value, limit) {
  const pending = [[value, 0]];
  while (pending.length > 0) {
    const [item, depth] = pending.pop();
    if (item === null || typeof item !== 'object') continue;
    if (depth > limit) return false;
    for (const key of Object.keys(item)) pending.push([item[key], depth + 1]);
  }
  return true;
}))JS";

// Runs the check in the message's own context, before anything converts it.
// A check that cannot run refuses the message.
bool nested_within(JSCValue* message, int limit) {
    JSCContext* context = jsc_value_get_context(message);
    JSCValue* check = jsc_context_evaluate(context, kNestingCheck, -1);
    JSCValue* answer = jsc_value_is_function(check)
                           ? jsc_value_function_call(check, JSC_TYPE_VALUE, message, G_TYPE_INT, limit, G_TYPE_NONE)
                           : nullptr;
    const bool within = answer && jsc_value_is_boolean(answer) && jsc_value_to_boolean(answer);
    g_clear_object(&answer);
    g_object_unref(check);
    jsc_context_clear_exception(context);
    return within;
}

std::string too_deep_text() {
    return fmt::format("invalid message: arguments nested deeper than {} levels", kMaxArgumentDepth);
}

std::expected<PageCall, std::string> parse_call(JSCValue* message) {
    // The page's bridge sends JSON text (see invoke in ui/src/bridge.ts); an
    // object is read through its JSON form. Either way the nesting is bounded
    // before anything converts or parses it: both recurse once per level
    // (100,000 levels of an object ran into the engine's stack limit and the
    // call was never answered), and no command takes more than a few.
    const bool is_text = jsc_value_is_string(message);
    if (!is_text && !nested_within(message, kMaxArgumentDepth)) return std::unexpected(too_deep_text());
    char* text = is_text ? jsc_value_to_string(message) : jsc_value_to_json(message, 0);
    // a conversion that failed leaves its exception in the context
    if (!text) jsc_context_clear_exception(jsc_value_get_context(message));
    if (text && is_text && !json_text_nested_within(text, kMaxArgumentDepth)) {
        g_free(text);
        return std::unexpected(too_deep_text());
    }
    json call = text ? json::parse(text, nullptr, false) : json();
    g_free(text);
    if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string())
        return std::unexpected(std::string("invalid message: expected {cmd, args}"));
    std::string command = call["cmd"].get<std::string>();
    json args = call.contains("args") ? std::move(call["args"]) : json::object();
    return PageCall{std::move(command), std::move(args)};
}

// Hands a call to its row, the window's own or the program's, noting it in
// the automation log when there is one.
void route_call(ShellState& shell, PageCall call, Responder respond) {
    if (shell.automation && call.command != kCommandLogOp)
        respond = record_call(shell.automation->command_log, call.command, std::move(respond));
    const CommandRow* row = find_page_command(shell, call.command);
    if (!row) return respond(std::unexpected(command_not_found_text(call.command)));
    invoke_row(shell.app, *row, Request{call.command, std::move(call.args), std::move(respond)});
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    Responder respond = make_responder(shell.queue, hold_reply(reply, shell.reply_context));

    // Only the program's own page may run commands: they copy files, start
    // downloads and delete voices.
    if (!is_page_uri(shell.view ? webkit_web_view_get_uri(shell.view) : nullptr)) {
        respond(std::unexpected(std::string("commands are only accepted from the program's own page")));
        return TRUE;
    }
    auto call = parse_call(message);
    if (!call) {
        respond(std::unexpected(std::move(call.error())));
        return TRUE;
    }
    shell.trace.mark_once("first page call " + call->command);
    route_call(shell, std::move(*call), std::move(respond));
    return TRUE;
}

// Hands a batch of events to the page in one call (main thread).
void deliver_events(ShellState& shell, const std::vector<PendingEvent>& events) {
    if (!shell.view || events.empty()) return;  // no page yet, or the window is gone
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "events", "s", safe_utf8(events_json(events)).c_str());
    // WebKitGTK 2.50 does not take the floating reference of the
    // arguments: passed as it comes from the dict, every call leaked it
    // (about 0.5 KB each; +45 MiB per 100,000 events sent one per call).
    GVariant* args = g_variant_ref_sink(g_variant_dict_end(&arguments));
    webkit_web_view_call_async_javascript_function(shell.view, kEmitBody, -1, args, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
    g_variant_unref(args);
}

}  // namespace

bool json_text_nested_within(std::string_view text, int limit) {
    int depth = 0;  // open objects and arrays; the outermost value is level 0
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit + 1) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::string ok_envelope(std::string_view value_json) {
    std::string envelope = R"({"ok":true,"value":)";
    envelope += value_json.empty() ? std::string_view("null") : value_json;
    envelope += '}';
    return envelope;
}

std::string error_envelope(std::string_view error) {
    return json{{"ok", false}, {"error", std::string(error)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

void install_command_bridge(WebKitUserContentManager* manager, ShellState& shell) {
    // lives as long as the process, as the shell does
    if (!shell.reply_context) shell.reply_context = jsc_context_new();
    g_signal_connect(manager, "script-message-with-reply-received::tavro", G_CALLBACK(on_script_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tavro", nullptr);
}

void PageEventSink::send(PageEvent event, std::string payload_json) noexcept {
    try {
        pending_->add({std::string(event_name(event)), std::move(payload_json)}, [&] {
            queue_->post([&shell = shell_, pending = pending_] { deliver_events(shell, pending->take()); });
        });
    } catch (...) {
        // fire-and-forget: an event that cannot be queued is dropped
    }
}

}  // namespace tavro
