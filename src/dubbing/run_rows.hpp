#pragma once
// The batch-row statements of a run (its start and its end) and of clearing.
// The caller holds the `db` lock.

#include <cstdint>
#include <string_view>

#include "core/database.hpp"
#include "core/error.hpp"

namespace tavro {

inline constexpr std::string_view kNoSuchBatchText = "批次不存在，请重新准备任务";

// "UPDATE batches SET status = 'processing' WHERE id = ?1"; fails with
// kNoSuchBatchText when no batch has that id.
Status mark_batch_processing(Database& db, std::string_view batch_id);
// "UPDATE batches SET status = ?1 WHERE id = ?2"
Status set_batch_status(Database& db, std::string_view batch_id, std::string_view status);
// "UPDATE batches SET status = 'done', merged_path = ?1 WHERE id = ?2"
Status set_batch_merged(Database& db, std::string_view batch_id, std::string_view merged_path);
// "UPDATE batches SET status = 'failed', merged_path = NULL WHERE id = ?1"
Status set_batch_merge_failed(Database& db, std::string_view batch_id);

// "DELETE FROM tasks", then "DELETE FROM batches" (tasks first: they point at
// batches), in one transaction: a failure leaves every row as it was.
Status delete_all_batches(Database& db);

}  // namespace tavro
