import { describe, expect, it } from 'vitest'
import {
  SPEED_VALUES,
  countChars,
  countTasks,
  createTaskCounter,
  fileNameOfPath,
  generateLabel,
  generateTooltip,
  mergedFileName,
  normalizeSpeed,
  restoredResumable,
  restoredText,
  rowLook,
  runPhase,
  shownCounts,
  splitHint,
  statusWord,
  taskFileName,
  taskPercent,
} from '../src/lib/dubbing'

describe('file names offered for saving', () => {
  it.each([
    ['第一章.docx', '第一章.wav'],
    ['a.b.txt', 'a.b.wav'],
    ['.txt', '.txt.wav'],
    ['手动输入', 'Tavro_TTS_merged.wav'],
    ['  手动输入  ', 'Tavro_TTS_merged.wav'],
    ['', 'Tavro_TTS_merged.wav'],
    ['说明', '说明.wav'],
    ['a.', 'a..wav'],
  ])('merged %j -> %j', (source, expected) => {
    expect(mergedFileName(source)).toBe(expected)
  })

  it.each([
    [7, 'Tavro_TTS_007.wav'],
    [42, 'Tavro_TTS_042.wav'],
    [1234, 'Tavro_TTS_1234.wav'],
  ])('task %j -> %j', (seq, expected) => {
    expect(taskFileName(seq)).toBe(expected)
  })

  it('takes the last path component of either separator', () => {
    expect(fileNameOfPath('/home/u/书/第一章.docx')).toBe('第一章.docx')
    expect(fileNameOfPath('C:\\书\\第一章.docx')).toBe('第一章.docx')
    expect(fileNameOfPath('/home/u/')).toBe('')
  })
})

describe('speeds', () => {
  it('offers 17 values from 0.70 to 1.50', () => {
    expect(SPEED_VALUES).toHaveLength(17)
    expect(SPEED_VALUES[0]).toBe('0.70')
    expect(SPEED_VALUES[6]).toBe('1.00')
    expect(SPEED_VALUES[16]).toBe('1.50')
  })

  it.each<[unknown, string]>([
    [0.83, '0.85'],
    [2, '1.50'],
    ['x', '1.00'],
    [Number.NaN, '1.00'],
    [0.1, '0.70'],
    [1, '1.00'],
    [1.125, '1.15'],
    ['0.95', '0.95'],
  ])('normalizeSpeed(%j) -> %j', (input, expected) => {
    expect(normalizeSpeed(input)).toBe(expected)
    expect(SPEED_VALUES).toContain(expected)
  })
})

describe('workspace rules', () => {
  it('counts characters as code points of the trimmed text', () => {
    expect(countChars('  𠀀你好\n')).toBe(3)
  })

  it.each([
    [{ generating: true, splitting: false, text: 'a', voiceId: 'v' }, '正在批量生成中'],
    [{ generating: false, splitting: true, text: 'a', voiceId: 'v' }, '正在拆分中'],
    [{ generating: false, splitting: false, text: ' \u3000\n', voiceId: 'v' }, '请先输入或导入文本'],
    [{ generating: false, splitting: false, text: 'a', voiceId: '' }, '请先选择音色'],
    [{ generating: false, splitting: false, text: 'a', voiceId: 'v' }, '按句末标点拆分并创建任务'],
  ])('split hint %#', (inputs, hint) => {
    expect(splitHint(inputs)).toBe(hint)
  })

  it('labels the generate button', () => {
    expect(generateLabel(true, true)).toBe('...')
    expect(generateLabel(false, true)).toBe('恢复')
    expect(generateLabel(false, false)).toBe('生成')
    expect(generateTooltip(true)).toBe('从未完成任务继续生成')
    expect(generateTooltip(false)).toBe('开始批量生成')
  })

  it('shows task percentages and words', () => {
    expect(taskPercent({ status: 'processing', taskProgress: 40 })).toBe(40)
    expect(taskPercent({ status: 'queued' })).toBe(0)
    expect(taskPercent({ status: 'failed', taskProgress: 20 })).toBe(100)
    expect(taskPercent({ status: 'pending', taskProgress: 50 })).toBe(0)
    expect(statusWord('cancelled')).toBe('已取消')
    expect(statusWord('weird')).toBe('weird')
  })

  it('counts the four figures', () => {
    const statuses = ['pending', 'queued', 'processing', 'done', 'done', 'failed', 'cancelled']
    expect(countTasks(statuses.map((status) => ({ status })))).toEqual({
      total: 7,
      waiting: 3,
      done: 2,
      failed: 1,
      inFlight: 2,
      unfinished: 5,
    })
  })

  it('counts a changing list as a fresh count would', () => {
    const row = (status: string) => ({ status })
    const first = Array.from({ length: 120 }, (_, i) => row(i % 3 ? 'pending' : 'done'))
    const oneChanged = first.map((r, i) => (i === 70 ? row('processing') : r))
    const lists = [
      ['the first list', first],
      ['one row changed', oneChanged],
      ['a row changed back by a new row', oneChanged.map((r, i) => (i === 70 ? row('pending') : r))],
      ['rows added', [...oneChanged, row('failed'), row('queued')]],
      ['rows removed', oneChanged.slice(0, 49)],
      ['a new list', ['done', 'failed', 'cancelled'].map(row)],
      ['an empty list', []],
    ] as const
    const count = createTaskCounter<{ status: string }>()
    for (const [what, list] of lists) expect(count(list), what).toEqual(countTasks(list))
  })

  it.each([
    ['a failed run', 'failed', ['done', 'failed'], false],
    ['a paused run', 'cancelled', ['done', 'failed'], true],
    ['a finished run', 'done', ['done', 'done'], false],
    ['a prepared batch never run', 'pending', ['pending', 'pending'], false],
    ['a failed run with a task left in flight', 'failed', ['done', 'queued'], true],
    ['a killed run with a task in flight', 'processing', ['done', 'queued'], true],
    ['a killed run with only unsubmitted tasks left', 'processing', ['done', 'pending', 'pending'], true],
    ['a killed run with a failed task left', 'processing', ['done', 'failed'], true],
    ['a killed run that had finished every task', 'processing', ['done', 'done'], false],
  ])('restored batch after %s (batch %s, tasks %j): resumable %s', (_, batchStatus, taskStatuses, expected) => {
    const tasks = taskStatuses.map((status) => ({ status }))
    expect(restoredResumable({ status: batchStatus }, tasks)).toBe(expected)
  })

  it('tells the user whether a restored batch resumes', () => {
    expect(restoredText(3, true)).toBe('已恢复最近批次：3 个任务（可点击「恢复」继续）')
    expect(restoredText(3, false)).toBe('已恢复最近批次：3 个任务')
  })
})

describe('how a row and the counts show a task while a run goes and after it', () => {
  const failed = { status: 'failed', message: '模拟失败：文本包含 失败标记' }
  const running = { status: 'processing', message: '执行中', taskProgress: 35 }

  it('knows the run phase from the workspace flags', () => {
    const cases: [{ generating: boolean; queuedRun: boolean; pausing: boolean }, string][] = [
      [{ generating: false, queuedRun: true, pausing: false }, 'idle'],
      [{ generating: true, queuedRun: true, pausing: false }, 'retrying'],
      [{ generating: true, queuedRun: true, pausing: true }, 'running'],
      [{ generating: true, queuedRun: false, pausing: false }, 'running'],
    ]
    for (const [flags, phase] of cases) expect(runPhase(flags)).toBe(phase)
  })

  it('shows a failed task as waiting to retry only while the queued run retries', () => {
    const cases = [
      ['retrying', { word: '等待重试', badge: 'badge-retry', bar: 'bar-idle', percent: 0 }, '稍后重试，失败原因：模拟失败：文本包含 失败标记'],
      ['running', { word: '失败', badge: 'badge-failed', bar: 'bar-failed', percent: 100 }, '失败原因：模拟失败：文本包含 失败标记'],
      ['idle', { word: '失败', badge: 'badge-failed', bar: 'bar-failed', percent: 100 }, '失败原因：模拟失败：文本包含 失败标记'],
    ] as const
    for (const [phase, look, reason] of cases) {
      expect(rowLook(failed, phase)).toEqual({ ...look, hint: reason, alert: reason })
    }
  })

  it('shows a task in flight with no run going as left with the service', () => {
    expect(rowLook(running, 'idle')).toMatchObject({ word: '服务端待回收', badge: 'badge-held', bar: 'bar-idle', alert: null })
    expect(rowLook({ status: 'queued', message: '排队中' }, 'idle').word).toBe('服务端待回收')
    expect(rowLook(running, 'retrying')).toMatchObject({ word: '执行中', bar: 'bar-active', percent: 35 })
  })

  it('counts a failed task as still to make while the run retries it', () => {
    const c = countTasks([{ status: 'done' }, { status: 'failed' }, { status: 'pending' }])
    expect(shownCounts(c, 'retrying')).toMatchObject({ waiting: 2, failed: 0, done: 1, unfinished: 2 })
    expect(shownCounts(c, 'idle')).toBe(c)
    expect(shownCounts(c, 'running')).toBe(c)
  })
})
