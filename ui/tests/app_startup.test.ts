import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'

// Every command and every event subscription the page makes, in order.
const calls: string[] = []
let answers: Record<string, (args: any) => unknown> = {}

vi.mock('../src/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../src/bridge')>()
  return {
    ...real,
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push(cmd)
      const answer = answers[cmd]
      if (!answer) return null
      return await answer(args)
    },
    listen: (name: string) => {
      calls.push(`listen:${name}`)
      return () => calls.push(`unlisten:${name}`)
    },
  }
})

vi.mock('../src/shell', async (importOriginal) => {
  const real = await importOriginal<typeof import('../src/shell')>()
  return {
    ...real,
    shell: {
      ...real.shell,
      version: async () => '0.1.11',
      setWindowTheme: async (theme: string) => {
        calls.push(`theme:${theme}`)
        return null
      },
    },
  }
})

const App = (await import('../src/App.vue')).default

afterEach(() => {
  calls.length = 0
  answers = {}
  document.documentElement.removeAttribute('data-theme')
  localStorage.clear()
})

const voices = [
  { id: 'v1', name: '甲' },
  { id: 'v2', name: '乙' },
]

describe('App start-up', () => {
  it('subscribes on mount, applies the theme, reads defaults, then loads voices and restores the batch', async () => {
    localStorage.setItem('app-theme', 'foo')
    answers = {
      get_defaults: () => ({ serviceBase: '', ttsEndpoint: 'http://h:9/tts', asyncConcurrency: 11 }),
      load_voices: () => voices,
      list_latest_batch: () => ({
        batch: { id: 'b', sourceName: '第一章.docx', voiceId: 'v2', speed: 0.83, mergedPath: null, status: 'cancelled', taskCount: 1 },
        tasks: [{ id: 1, batchId: 'b', seq: 1, text: '一。', voiceId: 'v2', speed: 0.83, status: 'pending', audioPath: null, message: '待生成', asyncTaskId: null }],
      }),
    }
    const wrapper = mount(App, { attachTo: document.body })
    await flushPromises()

    expect(calls).toEqual([
      'listen:tts-progress',
      'listen:tts-done',
      'listen:prepare-progress',
      'listen:preview-progress',
      'listen:preview-done',
      'listen:ffmpeg-download-progress',
      'listen:ffmpeg-download-finished',
      'theme:dark',
      'shell:update_check',
      'get_defaults',
      'get_preview_text',
      'load_voices',
      'list_latest_batch',
    ])
    expect(localStorage.getItem('app-theme')).toBe('slate')
    expect(wrapper.find('.summary-status').text()).toBe('已恢复最近批次：1 个任务（可点击「恢复」继续）')
    expect((wrapper.find('select').element as HTMLSelectElement).value).toBe('v2')
    expect(wrapper.findAll('select')[1].element.value).toBe('0.85')
    expect(wrapper.findAll('select')[2].element.value).toBe('10')
    expect(wrapper.findAll('button').some((b) => b.text() === '恢复')).toBe(true)

    wrapper.unmount()
    expect(calls.slice(-7)).toEqual([
      'unlisten:tts-progress',
      'unlisten:tts-done',
      'unlisten:prepare-progress',
      'unlisten:preview-progress',
      'unlisten:preview-done',
      'unlisten:ffmpeg-download-progress',
      'unlisten:ffmpeg-download-finished',
    ])
  })

  it('keeps a batch split while the start-up restore was on its way', async () => {
    let restore: (v: unknown) => void = () => {}
    const task = (id: number, batchId: string, text: string) => ({
      id, batchId, seq: id, text, voiceId: 'v1', speed: 1, status: 'pending', audioPath: null, message: '待生成', asyncTaskId: null,
    })
    answers = {
      load_voices: () => voices,
      list_latest_batch: () => new Promise((r) => (restore = r)),
      prepare_tasks: () => ({
        batch: { id: 'new', sourceName: '手动输入', voiceId: 'v1', speed: 1, mergedPath: null, status: 'pending', taskCount: 2 },
        tasks: [task(1, 'new', '新一。'), task(2, 'new', '新二。')],
      }),
    }
    const wrapper = mount(App, { attachTo: document.body })
    await flushPromises()
    await wrapper.find('textarea.tts-text').setValue('新一。新二。')
    await wrapper.findAll('button').find((b) => b.text() === '拆分')!.trigger('click')
    await flushPromises()
    expect(wrapper.find('.summary-status').text()).toBe('已创建 2 个任务（按句末标点拆分）')

    restore({
      batch: { id: 'old', sourceName: '旧.txt', voiceId: 'v2', speed: 1, mergedPath: null, status: 'cancelled', taskCount: 1 },
      tasks: [task(1, 'old', '旧一。')],
    })
    await flushPromises()
    expect(wrapper.find('.summary-status').text()).toBe('已创建 2 个任务（按句末标点拆分）')
    expect(wrapper.findAll('.task-chunk .task-row').map((r) => r.text())).toEqual([
      expect.stringContaining('新一。'),
      expect.stringContaining('新二。'),
    ])
    wrapper.unmount()
  })

  it('keeps the drawer open while the service address is saved, then shows the saved base', async () => {
    let release: (v: string) => void = () => {}
    answers = {
      load_voices: () => voices,
      save_service_base: (a) => new Promise((r) => (release = () => r(a.base))),
    }
    const wrapper = mount(App, { attachTo: document.body })
    await flushPromises()
    await wrapper.find('button[aria-label="设置"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('.brand-title').text()).toBe('设置')
    await wrapper.findAll('.drawer-tab')[3].trigger('click')
    await wrapper.find('.service-form input').setValue(' http://127.0.0.1:7/v1/tts/voices/ ')
    await wrapper.find('.service-form').trigger('submit')
    expect(wrapper.find('.message-line').text()).toBe('正在保存服务地址...')

    const back = wrapper.find('button[aria-label="返回主页"]')
    expect(back.attributes('disabled')).toBeUndefined()
    await back.trigger('click')
    expect(wrapper.find('.drawer').exists()).toBe(true)

    release('http://127.0.0.1:7')
    await flushPromises()
    expect(wrapper.find('.message-line').text()).toBe('服务地址已保存：http://127.0.0.1:7')
    expect(wrapper.find('.message-line').classes()).toContain('message-info')
    expect((wrapper.find('.service-form input').element as HTMLInputElement).value).toBe('http://127.0.0.1:7')
    await wrapper.find('button[aria-label="返回主页"]').trigger('click')
    expect(wrapper.find('.drawer').exists()).toBe(false)
    expect(wrapper.find('.brand-title').text()).toBe('Tavro_TTS')
    wrapper.unmount()
  })

  it('shows a failed voice reload in the drawer and keeps the list', async () => {
    let fail = false
    answers = {
      load_voices: () => {
        if (fail) throw '无法连接 TTS 服务：http://127.0.0.1:1203/voices'
        return voices
      },
    }
    const wrapper = mount(App, { attachTo: document.body })
    await flushPromises()
    fail = true
    await wrapper.find('button[aria-label="设置"]').trigger('click')
    await flushPromises()
    const line = wrapper.find('.message-line')
    expect(line.text()).toBe('加载音色失败：无法连接 TTS 服务：http://127.0.0.1:1203/voices')
    expect(line.classes()).toContain('message-error')
    expect(wrapper.findAll('.settings-panel option').map((o) => o.text()).slice(0, 2)).toEqual(['甲', '乙'])
    wrapper.unmount()
  })

  it('toggles the same audio and switches to another', async () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(async function (this: HTMLMediaElement) {
      Object.defineProperty(this, 'paused', { value: false, configurable: true })
    })
    const pause = vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(function (this: HTMLMediaElement) {
      Object.defineProperty(this, 'paused', { value: true, configurable: true })
    })
    const task = (id: number, audioPath: string) => ({
      id, batchId: 'b', seq: id, text: `${id}。`, voiceId: 'v1', speed: 1, status: 'done', audioPath, message: '已完成', asyncTaskId: null,
    })
    answers = {
      load_voices: () => voices,
      list_latest_batch: () => ({
        batch: { id: 'b', sourceName: '手动输入', voiceId: 'v1', speed: 1, mergedPath: '/o/merged.wav', status: 'done', taskCount: 2 },
        tasks: [task(1, '/o/0001.wav'), task(2, '/o/0002.wav')],
      }),
    }
    const wrapper = mount(App, { attachTo: document.body })
    await flushPromises()
    const rowButton = (row: number) => wrapper.findAll('.task-chunk .task-row')[row].findAll('button')[0]
    await rowButton(0).trigger('click')
    await flushPromises()
    expect(rowButton(0).text()).toBe('停止试听')
    expect(wrapper.find('.summary-status').text()).toBe('正在试听...')
    await rowButton(1).trigger('click')
    await flushPromises()
    expect([rowButton(0).text(), rowButton(1).text()]).toEqual(['试听', '停止试听'])
    await rowButton(1).trigger('click')
    await flushPromises()
    expect(rowButton(1).text()).toBe('试听')
    expect(pause).toHaveBeenCalledTimes(1)
    expect(play).toHaveBeenCalledTimes(2)
    wrapper.unmount()
    play.mockRestore()
    pause.mockRestore()
  })
})
