import { describe, expect, it } from 'vitest'
import { createStatus, createStatusClock, latestText } from '../src/lib/status'

describe('status lines', () => {
  it('shows the line written last, a repeated text included, and the idle text before any write', () => {
    const clock = createStatusClock()
    const a = createStatus(clock)
    const b = createStatus(clock)
    const shown = () => latestText([a.line.value, b.line.value], '就绪')
    const steps: [() => void, string][] = [
      [() => {}, '就绪'],
      [() => a.set('正在加载音色...'), '正在加载音色...'],
      [() => b.set('正在试听...'), '正在试听...'],
      [() => a.set('正在加载音色...'), '正在加载音色...'],
      [() => b.set(''), ''],
      [() => a.set('已加载 2 个音色'), '已加载 2 个音色'],
    ]
    for (const [step, want] of steps) {
      step()
      expect(shown()).toBe(want)
    }
  })
})
