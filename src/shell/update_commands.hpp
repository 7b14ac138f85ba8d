#pragma once
// The updater behind the version tab, reached from the page as "shell:" rows:
//   shell:update_check         -> null (no newer release) or
//                                 {rid, version, currentVersion, notes, date}
//   shell:update_download {rid} -> null once the package is downloaded and
//                                 verified; meanwhile events "shell:update-download"
//                                 {rid, event: "Started", contentLength (null when unknown)},
//                                 {rid, event: "Progress", chunkLength}, {rid, event: "Finished"}
//                                 (fails with "更新包下载已取消" once cancelled)
//   shell:update_cancel {rid}  -> null; the running download of that update stops
//   shell:update_install {rid} -> null once the program files are replaced

#include <memory>
#include <vector>

#include "dispatch/command_table.hpp"

namespace tavro {

struct ShellState;
struct UpdateState;

// Offers and verified downloads by handle, for the whole run.
std::shared_ptr<UpdateState> make_update_state();

std::vector<CommandRow> update_rows(ShellState& shell);

// When the program exits: cancels the downloads still running (the FFmpeg
// component's too) and waits for them, and drops verified packages nobody
// installed, so no temporary folder stays behind.
void end_update_downloads(ShellState& shell);

}  // namespace tavro
