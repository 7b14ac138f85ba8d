// Rules of the dubbing workspace that need no page: names, speeds, status
// words, counts and button states.

import { chunkRows } from './chunks'

export type TaskStatus = 'pending' | 'queued' | 'processing' | 'done' | 'failed' | 'cancelled'

export interface TaskItem {
  id: number
  batchId: string
  seq: number
  text: string
  voiceId: string
  speed: number
  status: string
  audioPath: string | null
  message: string
  asyncTaskId: string | null
}

// A table row: the task as the program sent it, plus the last progress seen.
// Rows are never mutated; an update replaces the row object.
export type TaskRow = Readonly<TaskItem & { taskProgress?: number }>

export interface BatchItem {
  id: string
  sourceName: string
  voiceId: string
  speed: number
  mergedPath: string | null
  status: string
  taskCount: number
}

export interface BatchWithTasks {
  batch: BatchItem
  tasks: TaskItem[]
}

export const MANUAL_SOURCE = '手动输入'

export const SPEED_VALUES: readonly string[] = Array.from({ length: 17 }, (_, k) => (70 + k * 5) / 100).map((v) =>
  v.toFixed(2),
)

export function normalizeSpeed(value: unknown): string {
  const n = Number(value)
  if (!Number.isFinite(n)) return '1.00'
  const clamped = Math.min(1.5, Math.max(0.7, n))
  return (Math.round(clamped * 20) / 20).toFixed(2)
}

// Suggested name of the merged WAV for a source name.
export function mergedFileName(sourceName: string): string {
  const name = (sourceName ?? '').trim()
  if (!name || name === MANUAL_SOURCE) return 'Tavro_TTS_merged.wav'
  const dot = name.lastIndexOf('.')
  const stem = dot >= 0 && dot < name.length - 1 ? name.slice(0, dot) : name
  return `${stem || name}.wav`
}

export function taskFileName(seq: number): string {
  return `Tavro_TTS_${String(seq).padStart(3, '0')}.wav`
}

// Last component of a path picked in a dialog, split at "/" and "\".
export function fileNameOfPath(path: string): string {
  const parts = path.split(/[\\/]/)
  return parts[parts.length - 1] ?? ''
}

// Characters as the user counts them: code points of the trimmed text.
export function countChars(text: string): number {
  return [...text.trim()].length
}

const STATUS_WORDS: Record<string, string> = {
  pending: '待生成',
  queued: '排队中',
  processing: '执行中',
  done: '已完成',
  failed: '失败',
  cancelled: '已取消',
}

export function statusWord(status: string): string {
  return STATUS_WORDS[status] ?? status
}

// Badge class for a status; an unknown status gets no badge colours.
export function badgeClass(status: string): string {
  return status in STATUS_WORDS ? `badge-${status}` : 'badge-plain'
}

const UNFINISHED = new Set(['pending', 'queued', 'processing', 'failed', 'cancelled'])

export function isUnfinished(task: { status: string }): boolean {
  return UNFINISHED.has(task.status)
}

export function isInFlight(task: { status: string }): boolean {
  return task.status === 'queued' || task.status === 'processing'
}

export function taskPercent(task: { status: string; taskProgress?: number | null }): number {
  switch (task.status) {
    case 'done':
    case 'failed':
    case 'cancelled':
      return 100
    case 'queued':
    case 'processing':
      return task.taskProgress ?? 0
    default:
      return 0
  }
}

// Where the run stands, as far as a row's look depends on it: a queued run
// going on submits a failed task again ("retrying"); with no run going, a
// task still queued or running was left with the service (a force stop, or
// a program that ended mid-run) and is collected when the batch resumes.
export type RunPhase = 'idle' | 'running' | 'retrying'

export function runPhase(s: { generating: boolean; queuedRun: boolean; pausing: boolean }): RunPhase {
  if (!s.generating) return 'idle'
  return s.queuedRun && !s.pausing ? 'retrying' : 'running'
}

export const RETRY_WORD = '等待重试'
export const HELD_WORD = '服务端待回收'
export const HELD_HINT = '已提交给服务，点击「恢复」时回收结果'

// How a row shows its task: the badge, the bar and what hovering says.
export interface RowLook {
  word: string
  badge: string
  bar: string
  percent: number
  hint: string
  // The reason of a failure, final or before a retry, for the alert icon.
  alert: string | null
}

export function rowLook(task: { status: string; message: string; taskProgress?: number | null }, phase: RunPhase): RowLook {
  if (task.status === 'failed' && phase === 'retrying') {
    const reason = `稍后重试，失败原因：${task.message || '未知'}`
    return { word: RETRY_WORD, badge: 'badge-retry', bar: 'bar-idle', percent: 0, hint: reason, alert: reason }
  }
  if (isInFlight(task) && phase === 'idle') {
    return { word: HELD_WORD, badge: 'badge-held', bar: 'bar-idle', percent: task.taskProgress ?? 0, hint: HELD_HINT, alert: null }
  }
  const failed = task.status === 'failed'
  return {
    word: statusWord(task.status),
    badge: badgeClass(task.status),
    bar: barClass(task.status),
    percent: taskPercent(task),
    hint: failed ? failureReason(task.message) : '',
    alert: failed ? failureReason(task.message) : null,
  }
}

export function barClass(status: string): string {
  switch (status) {
    case 'done':
      return 'bar-done'
    case 'failed':
      return 'bar-failed'
    case 'processing':
      return 'bar-active'
    case 'queued':
      return 'bar-queued'
    default:
      return 'bar-idle'
  }
}

export interface TaskCounts {
  total: number
  waiting: number
  done: number
  failed: number
  inFlight: number
  unfinished: number
}

export function countTasks(tasks: readonly { status: string }[]): TaskCounts {
  const c: TaskCounts = { total: tasks.length, waiting: 0, done: 0, failed: 0, inFlight: 0, unfinished: 0 }
  for (const t of tasks) {
    switch (t.status) {
      case 'pending':
        c.waiting++
        break
      case 'queued':
      case 'processing':
        c.waiting++
        c.inFlight++
        break
      case 'done':
        c.done++
        break
      case 'failed':
        c.failed++
        break
    }
    if (UNFINISHED.has(t.status)) c.unfinished++
  }
  return c
}

// The counts as the boxes show them: while a queued run retries its failed
// tasks they are still to be made, not settled as failures.
export function shownCounts(c: TaskCounts, phase: RunPhase): TaskCounts {
  return phase === 'retrying' ? { ...c, waiting: c.waiting + c.failed, failed: 0 } : c
}

// Counts a long list that changes a few rows at a time (a run's event changes
// one row of thousands): the list is cut into chunks that keep their identity
// while none of their rows changed, and only a changed chunk is counted again.
export function createTaskCounter<T extends { status: string }>(): (tasks: readonly T[]) => TaskCounts {
  let chunks: readonly (readonly T[])[] = []
  const counted = new WeakMap<readonly T[], TaskCounts>()
  return (tasks) => {
    chunks = chunkRows(tasks, chunks)
    const sum: TaskCounts = { total: 0, waiting: 0, done: 0, failed: 0, inFlight: 0, unfinished: 0 }
    for (const chunk of chunks) {
      let c = counted.get(chunk)
      if (!c) {
        c = countTasks(chunk)
        counted.set(chunk, c)
      }
      sum.total += c.total
      sum.waiting += c.waiting
      sum.done += c.done
      sum.failed += c.failed
      sum.inFlight += c.inFlight
      sum.unfinished += c.unfinished
    }
    return sum
  }
}

export interface SplitInputs {
  generating: boolean
  splitting: boolean
  text: string
  voiceId: string
}

export function canSplit(s: SplitInputs): boolean {
  return !s.generating && !s.splitting && s.text.trim() !== '' && s.voiceId !== ''
}

export function splitHint(s: SplitInputs): string {
  if (s.generating) return '正在批量生成中'
  if (s.splitting) return '正在拆分中'
  if (!s.text.trim()) return '请先输入或导入文本'
  if (!s.voiceId) return '请先选择音色'
  return '按句末标点拆分并创建任务'
}

export function generateLabel(generating: boolean, resumable: boolean): string {
  if (generating) return '...'
  return resumable ? '恢复' : '生成'
}

export function generateTooltip(resumable: boolean): string {
  return resumable ? '从未完成任务继续生成' : '开始批量生成'
}

export function failureReason(message: string): string {
  return `失败原因：${message || '未知'}`
}

// Whether a restored batch has work the generate button resumes. No run is
// going when the page starts, so a batch still marked processing was cut off
// (the program was killed mid-run): like a paused one, it resumes when
// anything is left, even if its remaining tasks were never submitted.
export function restoredResumable(batch: { status: string }, tasks: readonly { status: string }[]): boolean {
  return (
    batch.status === 'cancelled' ||
    (batch.status === 'processing' && tasks.some(isUnfinished)) ||
    tasks.some((t) => t.status === 'queued' || t.status === 'processing' || t.status === 'cancelled')
  )
}

export function restoredText(count: number, resumable: boolean): string {
  return `已恢复最近批次：${count} 个任务${resumable ? '（可点击「恢复」继续）' : ''}`
}
