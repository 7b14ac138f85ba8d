// How the three dubbing events change the workspace, as functions from state
// to state. The page applies a whole frame's events in one fold (foldEvents),
// copying the row list once, so a long batch costs one render per frame.

import type { TaskItem, TaskRow } from './dubbing'
import { isInFlight, isUnfinished } from './dubbing'

export interface PrepareProgressEvent {
  phase: 'start' | 'task' | 'done' | string
  batchId: string
  sourceName: string
  voiceId: string
  speed: number
  current: number
  total: number
  task: TaskItem | null
  message: string
}

export interface TtsProgressEvent {
  taskId: number
  status: string
  overallProgress: number
  currentIndex: number
  total: number
  message: string
  audioPath: string | null
  mergedPath: string | null
  taskProgress: number | null
}

export interface TtsDoneEvent {
  processed: number
  failed: number
  total: number
  cancelled: boolean
  mergedPath: string | null
}

export type DubbingEvent =
  | { event: 'prepare-progress'; payload: PrepareProgressEvent }
  | { event: 'tts-progress'; payload: TtsProgressEvent }
  | { event: 'tts-done'; payload: TtsDoneEvent }

export interface DubbingState {
  batchId: string | null
  tasks: readonly TaskRow[]
  mergedPath: string | null
  overallProgress: number
  // The workspace's status line as the events leave it; null until an event
  // writes one (a fold of events that write none leaves the line alone).
  summaryStatus: string | null
  // That line counts the program's progress ("已拆分 3/10", "(2/5) …"), so
  // the split's elapsed-time ticker leaves it alone.
  summaryCounted: boolean
  generating: boolean
  // The run going on is queued: it submits a failed task again (after a
  // wait that grows while the task keeps failing) until a pause.
  queuedRun: boolean
  pausing: boolean
  // The user asked for a force stop: the run's end leaves the tasks in
  // flight with the service instead of waiting for them.
  forceStopping: boolean
  // The merge's failure, which names no row, until the run's end reports it.
  mergeFailure: string | null
  resumable: boolean
}

export const PAUSE_PREFIX = '已暂停提交，正在回收已提交任务 · '
export const RETRY_TEXT = '失败，稍后重试：'

// Working copy for one fold: the row list is copied on the first change only,
// and the id index is built on the first lookup only.
class Draft {
  state: DubbingState
  private rows: TaskRow[] | null = null
  private index: Map<number, number> | null = null

  constructor(state: DubbingState) {
    this.state = { ...state }
  }

  private ownRows(): TaskRow[] {
    if (!this.rows) {
      this.rows = this.state.tasks.slice()
      this.state.tasks = this.rows
    }
    return this.rows
  }

  resetRows(): void {
    this.rows = []
    this.state.tasks = this.rows
    this.index = null
  }

  append(task: TaskItem): void {
    const rows = this.ownRows()
    rows.push(task)
    this.index?.set(task.id, rows.length - 1)
  }

  // The first row with this id, as the table shows it.
  find(id: number): number {
    if (!this.index) {
      this.index = new Map()
      const rows = this.state.tasks
      for (let i = rows.length - 1; i >= 0; i--) this.index.set(rows[i].id, i)
    }
    return this.index.get(id) ?? -1
  }

  replace(i: number, row: TaskRow): void {
    this.ownRows()[i] = row
  }
}

function clampPercent(value: unknown): number {
  const n = Number(value)
  if (Number.isNaN(n)) return 0
  return Math.min(100, Math.max(0, n))
}

function foldPrepare(d: Draft, ev: PrepareProgressEvent): void {
  const s = d.state
  switch (ev.phase) {
    case 'start':
      s.batchId = ev.batchId
      d.resetRows()
      s.mergedPath = null
      s.overallProgress = 0
      s.summaryStatus = ev.message || `开始拆分，共 ${ev.total} 句`
      s.summaryCounted = false
      break
    case 'task':
      if (!ev.task) break
      s.batchId = ev.batchId
      d.append(ev.task)
      s.summaryStatus = ev.message || `正在拆分 ${ev.current}/${ev.total}`
      s.summaryCounted = true
      break
    case 'done':
      s.summaryStatus = ev.message || `已创建 ${ev.total} 个任务`
      s.summaryCounted = false
      break
  }
}

function foldProgress(d: Draft, ev: TtsProgressEvent): void {
  const s = d.state
  const i = d.find(ev.taskId)
  if (i >= 0) {
    const row = s.tasks[i]
    d.replace(i, {
      ...row,
      status: ev.status,
      message: ev.message,
      audioPath: ev.audioPath ?? row.audioPath,
      taskProgress: ev.taskProgress ?? row.taskProgress,
    })
  }
  s.overallProgress = clampPercent(ev.overallProgress)
  if (i < 0 && ev.status === 'failed') s.mergeFailure = ev.message
  // A queued run tries a failed task again: the line says so, with the
  // service's reason, so a sentence failing over and over does not look
  // like a run that hangs. The merge's failure names no row: it is final.
  const retried = ev.status === 'failed' && i >= 0 && s.generating && s.queuedRun && !s.pausing
  const line =
    ev.status !== 'failed'
      ? `(${ev.currentIndex}/${ev.total}) ${ev.message}`
      : retried
        ? `(${ev.currentIndex}/${ev.total}) ${RETRY_TEXT}${ev.message}`
        : `(${ev.currentIndex}/${ev.total}) 失败`
  s.summaryStatus = s.generating && s.pausing ? PAUSE_PREFIX + line : line
  s.summaryCounted = true
  if (ev.mergedPath != null) s.mergedPath = ev.mergedPath
}

// The line a run's end leaves. A force stop says what it left with the
// service; a run that ends with failed sentences says why nothing was merged.
function doneLine(s: DubbingState, ev: TtsDoneEvent): string {
  const counted = `成功 ${ev.processed}，失败 ${ev.failed}`
  if (ev.cancelled && s.forceStopping) {
    const held = s.tasks.filter(isInFlight).length
    if (held > 0) {
      return `已强制停止：${counted}；${held} 个已提交任务仍在服务端，点击「恢复」（或下次启动后）时回收结果`
    }
    return `已强制停止：${counted}` + (s.resumable ? '（点击「恢复」继续剩余任务）' : '')
  }
  if (ev.cancelled) {
    return `已暂停：已提交的任务已完成，${counted}` + (s.resumable ? '（点击「恢复」继续剩余任务）' : '')
  }
  if (ev.mergedPath) return `全部完成并已合并：${counted}`
  if (s.mergeFailure) return `批量结束：成功 ${ev.processed}；${s.mergeFailure}`
  if (ev.failed > 0) return `批量结束：${counted}；有 ${ev.failed} 句失败，未合并`
  return `批量结束：${counted}`
}

function foldDone(d: Draft, ev: TtsDoneEvent): void {
  const s = d.state
  s.summaryCounted = false
  s.generating = false
  s.pausing = false
  if (!ev.cancelled) s.overallProgress = 100
  if (ev.mergedPath != null) s.mergedPath = ev.mergedPath
  s.resumable = ev.cancelled && s.tasks.some(isUnfinished)
  s.summaryStatus = doneLine(s, ev)
  s.forceStopping = false
  s.mergeFailure = null
}

export function foldEvents(state: DubbingState, events: readonly DubbingEvent[]): DubbingState {
  const d = new Draft(state)
  for (const e of events) {
    if (!e.payload || typeof e.payload !== 'object') continue
    if (e.event === 'prepare-progress') foldPrepare(d, e.payload)
    else if (e.event === 'tts-progress') foldProgress(d, e.payload)
    else if (e.event === 'tts-done') foldDone(d, e.payload)
  }
  return d.state
}

export function applyPrepareProgress(state: DubbingState, ev: PrepareProgressEvent): DubbingState {
  return foldEvents(state, [{ event: 'prepare-progress', payload: ev }])
}

export function applyTtsProgress(state: DubbingState, ev: TtsProgressEvent): DubbingState {
  return foldEvents(state, [{ event: 'tts-progress', payload: ev }])
}

export function applyTtsDone(state: DubbingState, ev: TtsDoneEvent): DubbingState {
  return foldEvents(state, [{ event: 'tts-done', payload: ev }])
}
