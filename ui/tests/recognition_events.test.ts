import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { bridgeWithScript, scriptedInvoke } from './support/scripted_invoke'

// Both recognition workspaces apply their progress events once per frame;
// the events reach them through the real bridge, as the program sends them.
const bridge = scriptedInvoke()

vi.mock('../src/bridge', (importOriginal) => bridgeWithScript(importOriginal, bridge))

const { useAsr } = await import('../src/app/useAsr')
const { useOcr } = await import('../src/app/useOcr')
const { mountComposable } = await import('./support/composable_host')

const emit = (name: string, payload: unknown) =>
  (window as unknown as { __tavroEmit: (n: string, p: string) => void }).__tavroEmit(name, JSON.stringify(payload))

const progress = (path: string, i: number, status: string, fileProgress: number, message: string) => ({
  path,
  status,
  fileProgress,
  overallProgress: (i / 3) * 100,
  currentIndex: i,
  total: 3,
  message,
})

// A workspace with three rows (the first file listed twice) and a run that
// has started and not ended.
interface Workspace {
  progressEvent: string
  doneEvent: string
  done: unknown
  doneText: string
  rows(): { status: string; progress: number }[]
  summary(): string
  overall(): number
}

async function startAsr(): Promise<Workspace> {
  const asr = mountComposable(useAsr).result
  asr.files.value = ['/m/a.wav', '/m/a.wav', '/m/b.wav'].map((path) => ({
    path, folder: '/m', fileName: path.slice(3), srtPath: '', status: 'pending', progress: 0, message: '',
  }))
  void asr.start()
  await flushPromises()
  return {
    progressEvent: 'subtitle-progress',
    doneEvent: 'subtitle-done',
    done: { processed: 2, skipped: 0, failed: 0, total: 3, cancelled: false },
    doneText: '完成：成功 2，跳过 0，失败 0',
    rows: () => asr.files.value.map((r) => ({ status: r.status, progress: r.progress })),
    summary: () => asr.statusText.value,
    overall: () => asr.overallProgress.value,
  }
}

async function startOcr(): Promise<Workspace> {
  const ocr = mountComposable(useOcr).result
  ocr.files.value = ['/m/a.png', '/m/a.png', '/m/b.png'].map((path) => ({
    path, folder: '/m', fileName: path.slice(3), mdPath: '', docxPath: '', crop: null, status: 'pending', progress: 0, message: '',
  }))
  void ocr.start()
  await flushPromises()
  return {
    progressEvent: 'ocr-progress',
    doneEvent: 'ocr-done',
    done: { processed: 2, skipped: 0, failed: 0, total: 3, cancelled: false, mergeOutput: null, mergeError: null },
    doneText: '全部完成：生成 2，跳过 0，失败 0',
    rows: () => ocr.files.value.map((r) => ({ status: r.status, progress: r.progress })),
    summary: () => ocr.statusText.value,
    overall: () => ocr.overallProgress.value,
  }
}

beforeEach(() => {
  vi.useFakeTimers()
  // The batch command answers when the run has ended: here, never.
  bridge.answers.start_asr_batch = () => new Promise(() => {})
  bridge.answers.start_ocr_batch = () => new Promise(() => {})
})

afterEach(() => {
  vi.useRealTimers()
  bridge.reset()
})

describe.each([
  ['speech recognition', startAsr, '.wav', ''],
  ['image recognition', startOcr, '.png', '(3/3) '],
])('%s events', (_, start, ext, counter) => {
  const a = `/m/a${ext}`
  const b = `/m/b${ext}`

  it('are applied together at the next frame, the first row of a path taking its last event', async () => {
    const w = await start()
    emit(w.progressEvent, progress(a, 1, 'processing', 35, '识别中'))
    emit(w.progressEvent, progress(a, 1, 'done', 100, '已生成'))
    emit(w.progressEvent, progress(b, 3, 'processing', 15, '正在识别'))
    emit(w.progressEvent, progress('/m/gone', 3, 'done', 100, '正在识别'))
    expect(w.rows().map((r) => r.status)).toEqual(['pending', 'pending', 'pending'])

    await vi.advanceTimersByTimeAsync(100)
    expect(w.rows()).toEqual([
      { status: 'done', progress: 100 },
      { status: 'pending', progress: 0 },
      { status: 'processing', progress: 15 },
    ])
    expect(w.overall()).toBe(100)
    expect(w.summary()).toBe(`${counter}正在识别`)
  })

  it('sent before the done event are applied before its summary', async () => {
    const w = await start()
    emit(w.progressEvent, progress(b, 3, 'done', 100, '已生成'))
    emit(w.doneEvent, w.done)
    expect(w.rows()[2]).toEqual({ status: 'done', progress: 100 })
    expect(w.summary()).toBe(w.doneText)

    // Nothing of the run is applied after its end.
    await vi.advanceTimersByTimeAsync(100)
    expect(w.summary()).toBe(w.doneText)
  })
})
