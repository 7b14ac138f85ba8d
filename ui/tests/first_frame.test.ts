import { mount } from '@vue/test-utils'
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it, vi } from 'vitest'
import { afterNextFrame } from '../src/lib/first_frame'

vi.mock('../src/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../src/bridge')>()
  return {
    ...real,
    invoke: async () => null,
    listen: () => () => {},
  }
})

vi.mock('../src/shell', async (importOriginal) => {
  const real = await importOriginal<typeof import('../src/shell')>()
  return { ...real, shell: { ...real.shell, version: async () => '0.1.11', setWindowTheme: async () => null } }
})

const App = (await import('../src/App.vue')).default

// Markup as the browser keeps it: no blanks between tags, no Vue placeholders.
function normalised(html: string): string {
  return html
    .replace(/<!--[^]*?-->/g, '')
    .replace(/>\s+</g, '><')
    .trim()
}

function staticHeader(): string {
  const page = readFileSync(resolve(__dirname, '../index.html'), 'utf8')
  const found = /<header class="app-header">[^]*<\/header>/.exec(page)
  return found ? found[0] : ''
}

describe('the page before the app is built', () => {
  it('shows the header the app builds, so replacing it changes nothing on screen', () => {
    const wrapper = mount(App, { attachTo: document.body })
    expect(normalised(staticHeader())).toBe(normalised(wrapper.find('.app-header').html()))
    wrapper.unmount()
  })
})

describe('afterNextFrame', () => {
  function fakeWindow(framesCome: boolean) {
    const timers: { at: number; run: () => void }[] = []
    let now = 0
    const win = {
      requestAnimationFrame: (run: FrameRequestCallback) => {
        if (framesCome) timers.push({ at: 16, run: () => run(16) })
        return 1
      },
      setTimeout: (run: () => void, ms = 0) => {
        timers.push({ at: now + ms, run })
        return 1
      },
    } as unknown as Pick<Window, 'requestAnimationFrame' | 'setTimeout'>
    const advance = (to: number) => {
      for (;;) {
        const due = timers.filter((t) => t.at <= to).sort((a, b) => a.at - b.at)[0]
        if (!due) break
        timers.splice(timers.indexOf(due), 1)
        now = due.at
        due.run()
      }
      now = to
    }
    return { win, advance }
  }

  it.each([
    ['after the frame when frames come', true, 16],
    ['after the limit when no frame comes (a hidden window)', false, 100],
  ])('runs the work once, %s', (_what, framesCome, at) => {
    const { win, advance } = fakeWindow(framesCome)
    const runs: number[] = []
    let clock = 0
    afterNextFrame(() => runs.push(clock), 100, win)
    for (clock = 0; clock <= 300; clock += 1) advance(clock)
    expect(runs).toEqual([at])
  })
})
