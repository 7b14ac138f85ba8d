#pragma once
// What exists only while a test drives the program (--automation): the
// answers it queues for dialogs and message boxes, the records of what the
// program did, and the "shell:test_*" rows that reach them. ShellState holds
// it as `automation`, null in a user's run, so none of it can be called there.
//   shell:test_queue_dialog_answer {answer: path or null} -> null
//   shell:test_command_log   -> the calls the page made so far (itself not
//                               included): {command, step: "call"} and
//                               {command, step: "answer", ok}, in order
//   shell:test_launcher_log  -> the launcher's requests: {call, uri}, in order
//   shell:test_emit_events {count, perSecond?} -> null once `count`
//                               "tts-progress" events went out
//   shell:test_update_source {manifestUrl, publicKey} -> null
//   shell:test_queue_message_answer {ok} -> null
//   shell:test_message_log   -> the message boxes asked for: {title, message, kind}
//   shell:test_restart_log   -> the restarts recorded instead of run: {executable, args}
//   shell:test_clipboard_text -> the clipboard's text, or null
//   shell:test_answer_script_dialog {ok, screenshot?} -> null; the page's
//                               next alert, confirm or prompt shows the
//                               program's own dialog, answered as a click on
//                               确定 (ok) or 取消 would, after a PNG of the
//                               window with the dialog over it is written to
//                               `screenshot`
//   shell:test_script_dialog_log -> those dialogs: {title, message, ok,
//                               cancel (the buttons' labels, null when
//                               absent), modal, overMainWindow, screenshot}

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/command_table.hpp"
#include "shell/automation_record.hpp"
#include "shell/gtk_dialogs.hpp"

typedef struct _GtkDialog GtkDialog;

namespace tavro {

struct ShellState;

struct ScriptDialogTestAnswer {
    bool ok = false;
    std::optional<std::string> screenshot;  // where the PNG goes
};

inline constexpr std::string_view kCommandLogOp = "shell:test_command_log";

class AutomationHooks {
public:
    std::shared_ptr<QueuedDialogs> dialogs;  // in front of the real dialogs, set when they are made
    std::shared_ptr<AutomationRecord> command_log = std::make_shared<AutomationRecord>();
    std::shared_ptr<AutomationRecord> launcher_log = std::make_shared<AutomationRecord>();
    AutomationRecord message_log;
    AutomationRecord restart_log;
    AutomationRecord script_dialog_log;

    void queue_message_answer(bool ok);
    // The answer queued for the next message box; none shows the real box.
    std::optional<bool> take_message_answer();

    void queue_script_dialog_answer(ScriptDialogTestAnswer answer);
    // The answer queued for the page's next script dialog; none leaves it to
    // WebKit.
    std::optional<ScriptDialogTestAnswer> take_script_dialog_answer();

private:
    std::mutex mutex_;
    std::deque<bool> message_answers_;
    std::deque<ScriptDialogTestAnswer> script_dialog_answers_;
};

// Records the program's own script dialog, shown over `main`, in
// script_dialog_log; once it is drawn writes the screenshot, then answers it.
// Main thread.
void answer_script_dialog_for_test(AutomationHooks& hooks, GtkWindow* main, GtkDialog* dialog,
                                   ScriptDialogTestAnswer answer);

// The rows above; the caller registers them only under --automation.
std::vector<CommandRow> automation_rows(ShellState& shell);

}  // namespace tavro
