#include "dubbing/task_move.hpp"

#include "dubbing/batch_store.hpp"
#include "dubbing/run_start.hpp"
#include "dubbing/tts_events.hpp"

namespace tavro {

Status move_task(const RunParams& params, const RunSeams& seams, TaskItem& task, const TaskMove& to,
                 const TaskPlace& place) {
    task.status = std::string(to.status);
    task.message = to.message;
    if (to.audio) task.audio_path = to.audio;
    if (to.service_id == ServiceId::store) task.async_task_id = to.new_service_id;
    if (to.service_id == ServiceId::drop) task.async_task_id.reset();
    const auto write_row = [&](Database& db) -> Status {
        const auto now = seams.now();
        if (to.service_id == ServiceId::store) {
            if (auto s = set_task_async_id(db, task.id, to.new_service_id, now); !s) return s;
        }
        if (auto s = update_task_status(db, task.id, to.status, to.audio, to.message, now); !s) return s;
        if (to.service_id == ServiceId::drop) return set_task_async_id(db, task.id, std::nullopt, now);
        return {};
    };
    if (to.row_required) {
        if (auto stored = with_run_db(params.db, write_row); !stored) return stored;
    } else if (auto conn = params.db->lock()) {
        (void)write_row(**conn);
    }
    if (to.announce) {
        emit_tts_progress(params.app, task.id, to.status, place.overall, place.position, place.total, to.message,
                          to.audio, to.progress);
    }
    return {};
}

}  // namespace tavro
