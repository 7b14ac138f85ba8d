import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { bridgeWithScript, scriptedInvoke } from './support/scripted_invoke'

const bridge = scriptedInvoke()

vi.mock('../src/bridge', (importOriginal) => bridgeWithScript(importOriginal, bridge))

const { useDubbing } = await import('../src/app/useDubbing')
const { createStatusClock } = await import('../src/lib/status')
const { mountComposable } = await import('./support/composable_host')

function mountDubbing() {
  const { wrapper, result: dubbing } = mountComposable(() =>
    useDubbing({ statusClock: createStatusClock(), selectedVoiceId: ref('v') }),
  )
  return { wrapper, dubbing, line: () => dubbing.status.value.text }
}

// The program's split events, as the window hands them to the page.
function sendPrepare(phase: string, current: number, message: string): void {
  const task = phase === 'task' ? { id: current, batchId: 'b', seq: current, text: '句。', voiceId: 'v', speed: 1, status: 'pending', audioPath: null, message: '待生成', asyncTaskId: null } : null
  const payload = { phase, batchId: 'b', sourceName: '手动输入', voiceId: 'v', speed: 1, current, total: 2, task, message }
  ;(window as any).__tavroEmit('prepare-progress', JSON.stringify(payload))
}

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
  bridge.reset()
})

describe('the split status line', () => {
  it('ticks the seconds until the program counts, keeps its counted lines, and ticks over the others', async () => {
    let answer: (v: unknown) => void = () => {}
    bridge.answers.prepare_tasks = () => new Promise((resolve) => (answer = resolve))
    const { wrapper, dubbing, line } = mountDubbing()
    dubbing.ttsText.value = '第一句。第二句。'
    const split = dubbing.split()
    expect(line()).toBe('正在拆分任务...')
    await vi.advanceTimersByTimeAsync(1000)
    expect(line()).toBe('正在拆分任务... 1s')

    sendPrepare('start', 0, '开始拆分，共 2 句')
    sendPrepare('task', 1, '已拆分 1/2')
    await vi.advanceTimersByTimeAsync(1000)
    expect(line()).toBe('已拆分 1/2')
    sendPrepare('task', 2, '已拆分 2/2')

    sendPrepare('done', 2, '已创建 2 个任务（按句末标点拆分）')
    await vi.advanceTimersByTimeAsync(1000)
    expect(line()).toBe('正在拆分任务... 3s')
    expect(dubbing.tasks.value).toHaveLength(2)

    answer({ batch: { id: 'b', mergedPath: null }, tasks: dubbing.tasks.value })
    await split
    await flushPromises()
    expect(line()).toBe('已创建 2 个任务（按句末标点拆分）')
    wrapper.unmount()
  })

  it('leaves the line of an import that ends during the split', async () => {
    bridge.answers.prepare_tasks = () => new Promise(() => {})
    bridge.answers.pick_text_file = () => '/home/u/书/第一章.txt'
    bridge.answers.import_text_file = () => Promise.reject(new Error('无法读取 /home/u/书/第一章.txt'))
    const { wrapper, dubbing, line } = mountDubbing()
    dubbing.ttsText.value = '第一句。'
    void dubbing.split()
    await vi.advanceTimersByTimeAsync(1000)
    expect(line()).toBe('正在拆分任务... 1s')
    await dubbing.importFile()
    const failure = line()
    expect(failure).toMatch(/^导入失败：/)
    await vi.advanceTimersByTimeAsync(3000)
    expect(line()).toBe(failure)
    wrapper.unmount()
  })
})
