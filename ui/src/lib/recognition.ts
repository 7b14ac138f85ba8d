// What the speech and the image recognition workspaces have in common: a
// row per file, the run's events, and the status words of a row.

import { lookupStatusView, type StatusView } from './status_view'

export interface RecognitionRow {
  path: string
  folder: string
  fileName: string
  status: string
  progress: number
  message: string
}

export interface RecognitionProgressEvent {
  path: string
  status: string
  fileProgress: number
  overallProgress: number
  currentIndex: number
  total: number
  message: string
}

export interface RecognitionDoneEvent {
  processed: number
  skipped: number
  failed: number
  total: number
  cancelled: boolean
}

// How a row's status is shown; the workspaces differ in the pending word,
// the badges of the rows a run left alone, and the bar of a status the
// table does not name (shown as it is, with a pending badge).
export function recognitionStatusView(
  pendingLabel: string,
  untouchedBadges: { skipped: string; exists: string; cancelled: string },
  unknownBar: string,
): (status: string) => StatusView {
  const views = {
    pending: { label: pendingLabel, badge: 'badge-pending', bar: 'bar-idle' },
    processing: { label: '识别中', badge: 'badge-processing', bar: 'bar-active' },
    done: { label: '已完成', badge: 'badge-done', bar: 'bar-done' },
    failed: { label: '失败', badge: 'badge-failed', bar: 'bar-failed' },
    skipped: { label: '已跳过', badge: untouchedBadges.skipped, bar: 'bar-idle' },
    exists: { label: '已存在', badge: untouchedBadges.exists, bar: 'bar-idle' },
    // a cancel gave up the row's upload
    cancelled: { label: '已取消', badge: untouchedBadges.cancelled, bar: 'bar-idle' },
  }
  return (status) => lookupStatusView(views, status, { badge: 'badge-pending', bar: unknownBar })
}

// One progress event on the row it names.
export function applyToRow(row: RecognitionRow, event: RecognitionProgressEvent): void {
  row.status = event.status
  row.progress = event.fileProgress
  row.message = event.message
}
