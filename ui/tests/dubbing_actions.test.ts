import { flushPromises } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { bridgeWithScript, scriptedInvoke } from './support/scripted_invoke'

const bridge = scriptedInvoke()

vi.mock('../src/bridge', (importOriginal) => bridgeWithScript(importOriginal, bridge))

const { useDubbing } = await import('../src/app/useDubbing')
const { createStatusClock } = await import('../src/lib/status')
const { mountComposable } = await import('./support/composable_host')

// The workspace with a finished batch of two tasks (one held at the service
// once a run starts) restored, as the page has it after start-up.
async function mountWithBatch(statuses: string[]) {
  const { wrapper, result: dubbing } = mountComposable(() =>
    useDubbing({ statusClock: createStatusClock(), selectedVoiceId: ref('v') }),
  )
  const tasks = statuses.map((status, i) => ({
    id: i + 1, batchId: 'b', seq: i + 1, text: `第${i + 1}句。`, voiceId: 'v', speed: 1, status,
    audioPath: null, message: '', asyncTaskId: status === 'processing' ? `s${i}` : null,
  }))
  bridge.answers.list_latest_batch = () => ({
    batch: { id: 'b', sourceName: '手动输入', voiceId: 'v', speed: 1, mergedPath: '/out/b/merged.wav', status: 'done', taskCount: tasks.length },
    tasks,
  })
  await dubbing.restoreLatestBatch()
  return { wrapper, dubbing, line: () => dubbing.status.value.text }
}

const sent = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).length

afterEach(() => {
  bridge.reset()
})

describe('清除', () => {
  it('asks first; a cancel deletes nothing and a confirmation clears once', async () => {
    const { wrapper, dubbing, line } = await mountWithBatch(['done', 'done'])
    const before = line()
    dubbing.askClear()
    expect(dubbing.clearAsked.value).toBe(true)
    dubbing.cancelClear()
    await flushPromises()
    expect(sent('clear_batches')).toBe(0)
    expect([dubbing.clearAsked.value, dubbing.tasks.value.length, dubbing.mergedPath.value, line()])
      .toEqual([false, 2, '/out/b/merged.wav', before])

    dubbing.askClear()
    await dubbing.confirmClear()
    expect(sent('clear_batches')).toBe(1)
    expect([dubbing.tasks.value.length, dubbing.mergedPath.value, line()]).toEqual([0, null, '已清除任务'])
    wrapper.unmount()
  })
})

describe('强制停止', () => {
  it('ends with a line that says so and counts the tasks left with the service', async () => {
    let endRun: (v: unknown) => void = () => {}
    bridge.answers.start_generate = () => new Promise((resolve) => (endRun = resolve))
    const { wrapper, dubbing, line } = await mountWithBatch(['done', 'pending'])
    void dubbing.generate()
    ;(window as any).__tavroEmit('tts-progress', JSON.stringify({
      taskId: 2, status: 'processing', overallProgress: 50, currentIndex: 2, total: 2, message: '执行中',
      audioPath: null, mergedPath: null, taskProgress: 35,
    }))
    await dubbing.pause()
    await dubbing.forceStop()
    ;(window as any).__tavroEmit('tts-done', JSON.stringify({ processed: 1, failed: 0, total: 2, cancelled: true, mergedPath: null }))
    endRun(null)
    await flushPromises()
    await new Promise((r) => requestAnimationFrame(() => r(null)))
    await flushPromises()
    expect(line()).toBe('已强制停止：成功 1，失败 0；1 个已提交任务仍在服务端，点击「恢复」（或下次启动后）时回收结果')
    expect([dubbing.phase.value, dubbing.resumable.value]).toEqual(['idle', true])
    wrapper.unmount()
  })
})
