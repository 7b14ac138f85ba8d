import { describe, expect, it } from 'vitest'
import type { TaskItem } from '../src/lib/dubbing'
import {
  applyPrepareProgress,
  applyTtsDone,
  applyTtsProgress,
  foldEvents,
  type DubbingState,
  type TtsProgressEvent,
} from '../src/lib/dubbing_fold'

function task(id: number, status = 'pending', extra: Partial<TaskItem> = {}): TaskItem {
  return {
    id,
    batchId: 'b1',
    seq: id,
    text: `句子${id}。`,
    voiceId: 'v',
    speed: 1,
    status,
    audioPath: null,
    message: '待生成',
    asyncTaskId: null,
    ...extra,
  }
}

function state(extra: Partial<DubbingState> = {}): DubbingState {
  return {
    batchId: 'b1',
    tasks: [task(1), task(2), task(3)],
    mergedPath: null,
    overallProgress: 0,
    summaryStatus: '',
    summaryCounted: false,
    generating: true,
    queuedRun: false,
    pausing: false,
    forceStopping: false,
    mergeFailure: null,
    resumable: false,
    ...extra,
  }
}

function progress(extra: Partial<TtsProgressEvent>): TtsProgressEvent {
  return {
    taskId: 1,
    status: 'processing',
    overallProgress: 0,
    currentIndex: 1,
    total: 3,
    message: '执行中',
    audioPath: null,
    mergedPath: null,
    taskProgress: null,
    ...extra,
  }
}

describe('prepare-progress', () => {
  const base = { batchId: 'b2', sourceName: '手动输入', voiceId: 'v', speed: 1, total: 2 }

  it('starts an empty batch and appends rows as they come', () => {
    let s = state({ mergedPath: '/old.wav', overallProgress: 50 })
    s = applyPrepareProgress(s, { ...base, phase: 'start', current: 0, task: null, message: '开始拆分，共 2 句' })
    expect(s).toMatchObject({
      batchId: 'b2', tasks: [], mergedPath: null, overallProgress: 0, summaryStatus: '开始拆分，共 2 句', summaryCounted: false,
    })
    s = applyPrepareProgress(s, { ...base, phase: 'task', current: 1, task: task(7), message: '' })
    expect(s.tasks.map((t) => t.id)).toEqual([7])
    expect(s).toMatchObject({ summaryStatus: '正在拆分 1/2', summaryCounted: true })
    s = applyPrepareProgress(s, { ...base, phase: 'done', current: 2, task: null, message: '' })
    expect(s).toMatchObject({ summaryStatus: '已创建 2 个任务', summaryCounted: false })
  })

  it('uses the default start text and ignores a task phase without a task', () => {
    const s = applyPrepareProgress(state(), { ...base, phase: 'start', current: 0, task: null, message: '' })
    expect(s.summaryStatus).toBe('开始拆分，共 2 句')
    const t = applyPrepareProgress(s, { ...base, phase: 'task', current: 1, task: null, message: 'x' })
    expect(t.tasks).toHaveLength(0)
  })

  it('writes no status line for a task phase without a task', () => {
    const s = applyPrepareProgress(state({ summaryStatus: null }), { ...base, phase: 'task', current: 1, task: null, message: 'x' })
    expect(s.summaryStatus).toBeNull()
  })
})

describe('tts-progress', () => {
  it('updates the row and keeps old values where the event has none', () => {
    let s = applyTtsProgress(state(), progress({ taskProgress: 40 }))
    s = applyTtsProgress(s, progress({ taskProgress: null, overallProgress: 10 }))
    expect(s.tasks[0]).toMatchObject({ status: 'processing', message: '执行中', taskProgress: 40 })
    s = applyTtsProgress(s, progress({ status: 'done', message: '已完成', audioPath: '/a/0001.wav', taskProgress: 100, overallProgress: 33.3 }))
    s = applyTtsProgress(s, progress({ status: 'done', message: '已完成', audioPath: null }))
    expect(s.tasks[0]).toMatchObject({ status: 'done', audioPath: '/a/0001.wav', taskProgress: 100 })
    expect(s.summaryStatus).toBe('(1/3) 已完成')
  })

  it('leaves the input state untouched', () => {
    const before = state()
    const row = before.tasks[1]
    const after = applyTtsProgress(before, progress({ taskId: 2 }))
    expect(before.tasks[1]).toBe(row)
    expect(before.tasks[1].status).toBe('pending')
    expect(after.tasks[1]).not.toBe(row)
    expect(after.tasks[0]).toBe(before.tasks[0])
  })

  it('updates only progress and status line for an unknown task id', () => {
    const before = state()
    const after = applyTtsProgress(before, progress({ taskId: 0, status: 'failed', message: '合并失败：x', currentIndex: 3, overallProgress: 140 }))
    expect(after.tasks).toBe(before.tasks)
    expect(after.overallProgress).toBe(100)
    expect(after.summaryStatus).toBe('(3/3) 失败')
  })

  it('says a failed task of a queued run is tried again, and why', () => {
    const failed = progress({ taskId: 2, status: 'failed', message: 'TTS 返回 422 Unprocessable Entity: 文本过长', currentIndex: 2 })
    const cases: [Partial<DubbingState>, string][] = [
      [{ queuedRun: true }, '(2/3) 失败，稍后重试：TTS 返回 422 Unprocessable Entity: 文本过长'],
      [{ queuedRun: false }, '(2/3) 失败'],
      [{ queuedRun: true, pausing: true }, '已暂停提交，正在回收已提交任务 · (2/3) 失败'],
      [{ queuedRun: true, generating: false }, '(2/3) 失败'],
    ]
    for (const [extra, line] of cases) expect(applyTtsProgress(state(extra), failed).summaryStatus).toBe(line)
    // the merge's failure names no row: nothing is tried again
    const merge = progress({ taskId: 0, status: 'failed', message: '合并失败：x', currentIndex: 3 })
    expect(applyTtsProgress(state({ queuedRun: true }), merge).summaryStatus).toBe('(3/3) 失败')
  })

  it('prefixes the line while a pause is collecting submitted tasks', () => {
    const s = applyTtsProgress(state({ pausing: true }), progress({ status: 'queued', message: '排队中', overallProgress: -5 }))
    expect(s.summaryStatus).toBe('已暂停提交，正在回收已提交任务 · (1/3) 排队中')
    expect(s.overallProgress).toBe(0)
    expect(s.tasks[0].taskProgress).toBeUndefined()
  })

  it('updates the first row when ids repeat, and takes a merged path', () => {
    const s = applyTtsProgress(state({ tasks: [task(1), task(1)] }), progress({ mergedPath: '/m.wav' }))
    expect(s.tasks.map((t) => t.status)).toEqual(['processing', 'pending'])
    expect(s.mergedPath).toBe('/m.wav')
  })
})

describe('tts-done', () => {
  it('ends a complete run with the merged file', () => {
    const s = applyTtsDone(state({ pausing: true, overallProgress: 90, resumable: true }), {
      processed: 3, failed: 0, total: 3, cancelled: false, mergedPath: '/b/merged.wav',
    })
    expect(s).toMatchObject({
      generating: false, pausing: false, resumable: false, overallProgress: 100, mergedPath: '/b/merged.wav',
      summaryStatus: '全部完成并已合并：成功 3，失败 0',
    })
  })

  it('says why a run that ends without a merged file merged nothing', () => {
    const rows = [task(1, 'done'), task(2, 'failed')]
    const s = applyTtsDone(state({ tasks: rows }), { processed: 1, failed: 1, total: 2, cancelled: false, mergedPath: null })
    expect(s).toMatchObject({
      resumable: false, overallProgress: 100, summaryStatus: '批量结束：成功 1，失败 1；有 1 句失败，未合并',
    })
    // every sentence made, but the merge failed: that is the reason given
    const done = [task(1, 'done'), task(2, 'done')]
    const merge = progress({ taskId: 0, status: 'failed', message: '合并失败：FFmpeg 合并音频失败：x', currentIndex: 2 })
    const end = foldEvents(state({ tasks: done }), [
      { event: 'tts-progress', payload: merge },
      { event: 'tts-done', payload: { processed: 2, failed: 1, total: 2, cancelled: false, mergedPath: null } },
    ])
    expect(end.summaryStatus).toBe('批量结束：成功 2；合并失败：FFmpeg 合并音频失败：x')
    expect(end.mergeFailure).toBeNull()
  })

  it('after a force stop says how many submitted tasks stay with the service', () => {
    const cases: [TaskItem[], string][] = [
      [
        [task(1, 'done'), task(2, 'processing'), task(3, 'queued'), task(4)],
        '已强制停止：成功 1，失败 0；2 个已提交任务仍在服务端，点击「恢复」（或下次启动后）时回收结果',
      ],
      [[task(1, 'done'), task(2), task(3)], '已强制停止：成功 1，失败 0（点击「恢复」继续剩余任务）'],
    ]
    for (const [rows, line] of cases) {
      const s = applyTtsDone(state({ tasks: rows, forceStopping: true, pausing: true }), {
        processed: 1, failed: 0, total: rows.length, cancelled: true, mergedPath: null,
      })
      expect(s).toMatchObject({ summaryStatus: line, resumable: true, forceStopping: false, generating: false })
    }
  })

  it('keeps the percentage on a cancelled run and offers to resume', () => {
    const s = applyTtsDone(state({ overallProgress: 33.3, tasks: [task(1, 'done'), task(2, 'queued'), task(3)] }), {
      processed: 1, failed: 0, total: 3, cancelled: true, mergedPath: null,
    })
    expect(s).toMatchObject({
      generating: false, resumable: true, overallProgress: 33.3,
      summaryStatus: '已暂停：已提交的任务已完成，成功 1，失败 0（点击「恢复」继续剩余任务）',
    })
  })

  it('gives no resume hint when nothing is left', () => {
    const s = applyTtsDone(state({ tasks: [task(1, 'done')] }), { processed: 1, failed: 0, total: 1, cancelled: true, mergedPath: null })
    expect(s.resumable).toBe(false)
    expect(s.summaryStatus).toBe('已暂停：已提交的任务已完成，成功 1，失败 0')
  })
})

describe('a frame of events', () => {
  it('folds a split and a run in arrival order with one copy of the rows', () => {
    const meta = { batchId: 'b9', sourceName: 's', voiceId: 'v', speed: 1, total: 2, message: '' }
    const s = foldEvents(state({ tasks: [] }), [
      { event: 'prepare-progress', payload: { ...meta, phase: 'start', current: 0, task: null } },
      { event: 'prepare-progress', payload: { ...meta, phase: 'task', current: 1, task: task(11) } },
      { event: 'prepare-progress', payload: { ...meta, phase: 'task', current: 2, task: task(12) } },
      { event: 'tts-progress', payload: progress({ taskId: 12, status: 'done', message: '已完成', audioPath: '/12.wav' }) },
      { event: 'tts-done', payload: { processed: 1, failed: 0, total: 2, cancelled: true, mergedPath: null } },
    ])
    expect(s.batchId).toBe('b9')
    expect(s.tasks.map((t) => [t.id, t.status])).toEqual([[11, 'pending'], [12, 'done']])
    expect(s.resumable).toBe(true)
    expect(s.generating).toBe(false)
    expect(s.summaryCounted).toBe(false)
  })

  it('marks the line as counted when the frame ends on a counted event', () => {
    const meta = { batchId: 'b9', sourceName: 's', voiceId: 'v', speed: 1, total: 2, message: '' }
    const split = foldEvents(state({ tasks: [] }), [
      { event: 'prepare-progress', payload: { ...meta, phase: 'start', current: 0, task: null } },
      { event: 'prepare-progress', payload: { ...meta, phase: 'task', current: 1, task: task(11) } },
    ])
    expect(split).toMatchObject({ summaryStatus: '正在拆分 1/2', summaryCounted: true })
    const run = foldEvents(state(), [{ event: 'tts-progress', payload: progress({}) }])
    expect(run).toMatchObject({ summaryStatus: '(1/3) 执行中', summaryCounted: true })
  })
})
