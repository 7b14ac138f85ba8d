#pragma once
// The window's own operations behind the version tab, reached through the
// bridge as "shell:" operations:
//   shell:update_check                 -> null (no newer release) or
//                                         {rid, version, currentVersion, notes, date}
//   shell:update_download {rid}        -> null once the package is downloaded and
//                                         verified; meanwhile events "shell:update-download"
//                                         {rid, event: "Started", contentLength (null when unknown)},
//                                         {rid, event: "Progress", chunkLength}, {rid, event: "Finished"}
//                                         (fails with "更新包下载已取消" once cancelled)
//   shell:update_cancel {rid}          -> null; the running download of that update stops
//   shell:update_install {rid}         -> null once the program files are replaced
//   shell:restart                      -> the program starts again in place of this process
//   shell:message_box {title, message, kind} -> true for OK, false otherwise
//   shell:clipboard_write_text {text}  -> null
// With --automation also: shell:test_update_source {manifestUrl, publicKey},
// shell:test_queue_message_answer {ok}, shell:test_message_log,
// shell:test_restart_log (a restart is recorded there instead of run) and
// shell:test_clipboard_text.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch/dispatcher.hpp"

namespace tavro {

struct ShellState;
struct UpdateShell;

// The state these operations keep: offers and verified downloads by handle,
// the restart target resolved now, and with `automation` the test answers
// and records.
std::shared_ptr<UpdateShell> make_update_shell(bool automation);

// Runs `op` on the main thread when it is one of the operations above and
// answers through `respond` (now or from a worker thread); false, with
// `respond` untouched, for any other name.
bool run_update_op(ShellState& shell, const std::string& op, const nlohmann::json& args, Responder& respond);

// When the program exits: cancels the downloads still running (the FFmpeg
// component's too) and waits for them, and drops verified packages nobody
// installed, so no temporary folder stays behind.
void end_update_downloads(ShellState& shell);

}  // namespace tavro
