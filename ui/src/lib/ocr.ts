// Rules of the image recognition workspace that need no page: the token
// limit, the stored options and regions, the crop dialog's scaling, the
// output switches, and how the run's events change the rows and the status.

import { applyToRow, recognitionStatusView, type RecognitionDoneEvent, type RecognitionProgressEvent, type RecognitionRow } from './recognition'

export interface CropRect {
  x: number
  y: number
  width: number
  height: number
}

export interface OcrFileItem extends RecognitionRow {
  mdPath: string
  docxPath: string
  crop: CropRect | null
}

export interface OcrDoneEvent extends RecognitionDoneEvent {
  mergeOutput: string | null
  mergeError: string | null
}

export const MAX_TOKENS_KEY = 'ocr_max_new_tokens'
export const FILTER_IMGTAGS_KEY = 'ocr_filter_imgtags'
export const CROP_KEY_PREFIX = 'tavroocr.crop.'
export const DEFAULT_MAX_NEW_TOKENS = 4096
export const MIN_CROP_DISPLAY_PIXELS = 4
export const CROP_TOO_SMALL = '裁切区域太小，请重新框选'
export const NO_OUTPUT_TEXT = '至少选择一种输出：MD、Word 或合并 Word'

// Number() like the script's own conversion ("" is 0, "x" is NaN), halves
// round up, clamped to 256..16384; anything not finite gives 4096. An absent
// stored value (null) is the caller's 4096.
export function clampMaxNewTokens(value: unknown): number {
  const rounded = Math.round(Number(value))
  if (!Number.isFinite(rounded)) return DEFAULT_MAX_NEW_TOKENS
  return Math.min(16384, Math.max(256, rounded))
}

export interface OcrOptions {
  maxNewTokens: number
  filterImgTags: boolean
}

type Store = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>

function safely<T>(fallback: T, read: () => T): T {
  try {
    return read()
  } catch {
    return fallback
  }
}

export function loadOcrOptions(store: Store): OcrOptions {
  const tokens = safely<string | null>(null, () => store.getItem(MAX_TOKENS_KEY))
  const filter = safely<string | null>(null, () => store.getItem(FILTER_IMGTAGS_KEY))
  return {
    maxNewTokens: tokens === null ? DEFAULT_MAX_NEW_TOKENS : clampMaxNewTokens(tokens),
    filterImgTags: filter !== '0',
  }
}

export function saveOcrOptions(store: Store, options: { maxNewTokens: unknown; filterImgTags: boolean }): void {
  safely(undefined, () => {
    store.setItem(MAX_TOKENS_KEY, String(clampMaxNewTokens(options.maxNewTokens)))
    store.setItem(FILTER_IMGTAGS_KEY, options.filterImgTags ? '1' : '0')
  })
}

// The stored region of an image: an object whose four members are numbers.
export function loadCrop(store: Store, path: string): CropRect | null {
  const text = safely<string | null>(null, () => store.getItem(CROP_KEY_PREFIX + path))
  if (text === null) return null
  try {
    const v = JSON.parse(text) as Record<string, unknown> | null
    if (!v || typeof v !== 'object') return null
    const { x, y, width, height } = v
    if ([x, y, width, height].every((n) => typeof n === 'number')) {
      return { x, y, width, height } as CropRect
    }
  } catch {
    // not JSON: ignored
  }
  return null
}

export function saveCrop(store: Store, path: string, crop: CropRect): void {
  safely(undefined, () => store.setItem(CROP_KEY_PREFIX + path, JSON.stringify(crop)))
}

export function clearCrop(store: Store, path: string): void {
  safely(undefined, () => store.removeItem(CROP_KEY_PREFIX + path))
}

export interface Size {
  width: number
  height: number
}

// The dialog's selection (displayed pixels) in image pixels, or the refusal
// text when the image is not loaded or the selection is under 4 displayed
// pixels on a side. Halves round up; x and y at least 0, sides at least 1.
export function scaleSelection(selection: CropRect, natural: Size, displayed: Size): CropRect | string {
  if (natural.width === 0 || displayed.width === 0) return CROP_TOO_SMALL
  if (selection.width < MIN_CROP_DISPLAY_PIXELS || selection.height < MIN_CROP_DISPLAY_PIXELS) return CROP_TOO_SMALL
  const sx = natural.width / displayed.width
  const sy = natural.height / displayed.height
  return {
    x: Math.max(0, Math.round(selection.x * sx)),
    y: Math.max(0, Math.round(selection.y * sy)),
    width: Math.max(1, Math.round(selection.width * sx)),
    height: Math.max(1, Math.round(selection.height * sy)),
  }
}

// A stored region shown on the displayed image (the inverse scale).
export function displayedRegion(crop: CropRect, natural: Size, displayed: Size): CropRect {
  const fx = displayed.width / natural.width
  const fy = displayed.height / natural.height
  return { x: crop.x * fx, y: crop.y * fy, width: crop.width * fx, height: crop.height * fy }
}

// The rectangle spanned by the drag's start and the pointer.
export function spannedRect(start: { x: number; y: number }, pointer: { x: number; y: number }): CropRect {
  return {
    x: Math.min(start.x, pointer.x),
    y: Math.min(start.y, pointer.y),
    width: Math.abs(pointer.x - start.x),
    height: Math.abs(pointer.y - start.y),
  }
}

export interface OutputSwitches {
  exportMd: boolean
  exportWord: boolean
  exportMergeWord: boolean
}

// Whether an output may take the new value: the last one on stays on.
export function acceptsOutputChange(current: OutputSwitches, key: keyof OutputSwitches, value: boolean): boolean {
  if (value) return true
  return (Object.keys(current) as (keyof OutputSwitches)[]).some((k) => k !== key && current[k])
}

export function cropLabel(crop: CropRect | null): string {
  return crop ? `${crop.width}×${crop.height}` : '整图'
}

// Any other status is shown as it is, like a pending one.
export const statusView = recognitionStatusView(
  '待识别',
  { skipped: 'badge-skipped', exists: 'badge-exists', cancelled: 'badge-skipped' },
  'bar-idle',
)

// The last part of a path, after "/" or "\".
export function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return path.slice(cut + 1)
}

// The progress events that arrived within one frame, applied in order. Rows
// are kept by position (a file may be listed twice): an event names its row
// by currentIndex; the path only confirms it. Answers the last event, which
// the summary shows, or undefined when there was none.
export function applyProgress(rows: readonly OcrFileItem[], events: readonly RecognitionProgressEvent[]): RecognitionProgressEvent | undefined {
  for (const event of events) {
    const byIndex = rows[event.currentIndex - 1]
    const row = byIndex && byIndex.path === event.path ? byIndex : rows.find((r) => r.path === event.path)
    if (row) applyToRow(row, event)
  }
  return events[events.length - 1]
}

export function progressStatusText(event: RecognitionProgressEvent): string {
  return `(${event.currentIndex}/${event.total}) ${event.message}`
}

export function doneStatusText(done: OcrDoneEvent): string {
  let text = done.cancelled
    ? `已停止：完成 ${done.processed}，跳过 ${done.skipped}，失败 ${done.failed}`
    : `全部完成：生成 ${done.processed}，跳过 ${done.skipped}，失败 ${done.failed}`
  if (done.mergeOutput) text += `；合并Word：${done.mergeOutput}`
  if (done.mergeError) text += `；合并Word失败：${done.mergeError}`
  return text
}
