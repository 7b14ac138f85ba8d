// Rules of the speech recognition workspace that need no page: languages,
// row status views, the batch endpoint, and how events change the rows.

import type { PathIndex } from './path_index'
import { applyToRow, recognitionStatusView, type RecognitionDoneEvent, type RecognitionProgressEvent, type RecognitionRow } from './recognition'

export interface SubtitleFileItem extends RecognitionRow {
  srtPath: string
}


export const DEFAULT_ASR_ENDPOINT = 'http://127.0.0.1:1203/asr'

export const ASR_LANGUAGES: readonly { value: string; label: string }[] = [
  { value: 'auto', label: '自动检测（默认）' },
  { value: 'Chinese', label: '中文' },
  { value: 'Cantonese', label: '粤语' },
  { value: 'English', label: '英文' },
  { value: 'Japanese', label: '日语' },
  { value: 'Korean', label: '韩语' },
  { value: 'German', label: '德语' },
  { value: 'Spanish', label: '西班牙语' },
  { value: 'French', label: '法语' },
  { value: 'Italian', label: '意大利语' },
  { value: 'Portuguese', label: '葡萄牙语' },
  { value: 'Russian', label: '俄语' },
]

// Any other status is shown as it is, like a pending one but with a plain bar.
export const asrStatusView = recognitionStatusView(
  '待处理',
  { skipped: 'badge-cancelled', exists: 'badge-cancelled', cancelled: 'badge-cancelled' },
  '',
)

// The batch goes to the address the user saved in local storage, else to the
// recognition endpoint of the configured service (not to a fixed address, so
// a service moved in the settings is followed).
export function asrBatchEndpoint(stored: string | null, serviceAsrEndpoint: string): string {
  if (stored) return stored
  return serviceAsrEndpoint || DEFAULT_ASR_ENDPOINT
}

// The progress events that arrived within one frame, applied in order: each
// updates the first row with its path (a file listed twice keeps its second
// copy as it was). Answers the last event, whose overall progress and
// message the summary shows, or undefined when there was none.
export function applyProgress(
  rows: readonly SubtitleFileItem[],
  events: readonly RecognitionProgressEvent[],
  index: PathIndex<SubtitleFileItem>,
): RecognitionProgressEvent | undefined {
  for (const event of events) {
    const row = index.find(rows, event.path)
    if (row) applyToRow(row, event)
  }
  return events[events.length - 1]
}

export function doneText(done: RecognitionDoneEvent): string {
  if (done.cancelled) return '已取消'
  return `完成：成功 ${done.processed}，跳过 ${done.skipped}，失败 ${done.failed}`
}

export function failureTitle(message: string): string {
  return `失败原因：${message || '未知'}`
}

export function rowPercent(progress: number): string {
  return `${Math.round(Number(progress) || 0)}%`
}

// The page's number conversion of the segment field: an empty field is 0.
export function segmentCharsValue(text: string): number {
  return Number(text)
}
