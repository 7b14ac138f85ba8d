import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, reactive } from 'vue'
import { scriptedInvoke } from './support/scripted_invoke'

// The bridge: scripted answers per command, every call recorded, and the
// page's event handlers kept so a test can send events.
const bridge = scriptedInvoke()
const calls = bridge.calls
const handlers = new Map<string, Set<(m: { event: string; payload: unknown }) => void>>()

function emit(name: string, payload: unknown): void {
  for (const handler of [...(handlers.get(name) ?? [])]) handler({ event: name, payload })
}

vi.mock('../src/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../src/bridge')>()
  return {
    ...real,
    invoke: bridge.invoke,
    listen: (name: string, handler: any) => {
      if (!handlers.has(name)) handlers.set(name, new Set())
      handlers.get(name)!.add(handler)
      return () => handlers.get(name)?.delete(handler)
    },
  }
})

vi.mock('../src/shell', async (importOriginal) => {
  const real = await importOriginal<typeof import('../src/shell')>()
  return { ...real, shell: { ...real.shell, version: async () => '0.1.11', setWindowTheme: async () => null } }
})

const { useVersionTab } = await import('../src/app/useVersionTab')
const { createStatusClock } = await import('../src/lib/status')
const VersionTab = (await import('../src/components/VersionTab.vue')).default

afterEach(() => {
  bridge.reset()
  handlers.clear()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

// The tab as App shows it, with the drawer's message line.
function mountTab() {
  let tab: any
  const Host = defineComponent({
    setup() {
      tab = reactive(useVersionTab({ drawerClock: createStatusClock() }))
      return () =>
        h('div', [
          h('p', { class: 'message' }, tab.drawerLine.text),
          h(VersionTab, { version: tab }),
        ])
    },
  })
  const wrapper = mount(Host, { attachTo: document.body })
  return { wrapper, tab, message: () => wrapper.find('.message').text() }
}

const offer = { rid: 7, version: '0.2.0', currentVersion: '0.1.11', notes: '修复若干问题', date: '2026-12-01' }
const commands = () => calls.map((c) => c.cmd)

// A download that sends the given events before it answers.
function downloadSending(events: unknown[], fail?: string) {
  return async () => {
    for (const e of events) emit('shell:update-download', { rid: 7, ...(e as object) })
    if (fail) throw fail
    return null
  }
}

describe('version check', () => {
  it.each([
    ['latest', () => null, '已是最新版本', 'v0.1.11'],
    ['error', () => Promise.reject('无法连接更新服务：https://u/latest.json'), '版本检查失败：无法连接更新服务：https://u/latest.json', '未检测'],
  ])('manual check, %s', async (_name, check, text, latest) => {
    bridge.answers = { 'shell:update_check': check }
    const { wrapper, tab, message } = mountTab()
    await tab.readVersion()
    await wrapper.find('.check-update').trigger('click')
    await flushPromises()
    expect(message()).toBe(text)
    expect(wrapper.find('.current-version').text()).toBe('v0.1.11')
    expect(wrapper.find('.latest-version').text()).toBe(latest)
    expect(wrapper.find('.update-badge').exists()).toBe(false)
    expect(wrapper.find('.check-update').text()).toBe('检查更新')
    wrapper.unmount()
  })

  it('two quick clicks start one check', async () => {
    let release: (v: null) => void = () => {}
    bridge.answers = { 'shell:update_check': () => new Promise((r) => (release = r)) }
    const { wrapper, message } = mountTab()
    await wrapper.find('.check-update').trigger('click')
    expect(wrapper.find('.check-update').attributes('disabled')).toBeDefined()
    expect(wrapper.find('.check-update').text()).toBe('检查中...')
    expect(message()).toBe('正在检查版本...')
    await wrapper.find('.check-update').trigger('click')
    release(null)
    await flushPromises()
    expect(commands().filter((c) => c === 'shell:update_check')).toHaveLength(1)
    wrapper.unmount()
  })

  it('a manual check while the start-up check runs answers that one runs', async () => {
    let release: (v: null) => void = () => {}
    bridge.answers = { 'shell:update_check': () => new Promise((r) => (release = r)) }
    const { wrapper, tab, message } = mountTab()
    const startup = tab.startupUpdateCheck()
    await tab.manualUpdateCheck()
    expect(message()).toBe('版本检查失败：正在检查中，请稍候')
    release(null)
    await startup
    expect(commands().filter((c) => c === 'shell:update_check')).toHaveLength(1)
    wrapper.unmount()
  })

  it('dismissing the question cancels', async () => {
    bridge.answers = { 'shell:update_check': () => offer, 'shell:message_box': () => false }
    const { wrapper, tab, message } = mountTab()
    await tab.readVersion()
    await wrapper.find('.check-update').trigger('click')
    await flushPromises()
    expect(message()).toBe('已取消')
    const box = calls.find((c) => c.cmd === 'shell:message_box')!
    expect(box.args).toEqual({ title: '软件更新', message: '发现新版本 0.2.0，是否现在下载安装？\n\n修复若干问题', kind: 'info' })
    expect(commands()).not.toContain('shell:update_download')
    expect(wrapper.find('.latest-version').text()).toBe('v0.2.0 可更新')
    wrapper.unmount()
  })

  it('accepted: progress, install, restart', async () => {
    const seen: number[] = []
    const { wrapper, tab, message } = mountTab()
    bridge.answers = {
      'shell:update_check': () => offer,
      'shell:message_box': () => true,
      'shell:update_download': downloadSending([
        { event: 'Started', contentLength: 1000 },
        { event: 'Progress', chunkLength: 250 },
        { event: 'Progress', chunkLength: 255 },
        { rid: 8, event: 'Progress', chunkLength: 500 }, // another download's event
      ]),
      'shell:update_install': async () => {
        seen.push(tab.updatePercent)
        expect(wrapper.find('.check-update').text()).toBe(`下载中 ${tab.updatePercent}%`)
        return null
      },
    }
    await tab.readVersion()
    await wrapper.find('.check-update').trigger('click')
    await flushPromises()
    expect(seen).toEqual([51])
    expect(commands().slice(-4)).toEqual(['shell:message_box', 'shell:update_download', 'shell:update_install', 'shell:restart'])
    expect(calls.find((c) => c.cmd === 'shell:update_download')!.args).toEqual({ rid: 7 })
    expect(message()).toBe('发现新版本 v0.2.0')
    expect(tab.updateDownloading).toBe(false)
    wrapper.unmount()
  })

  it('a download without a total shows 0 % throughout and still installs', async () => {
    const seen: number[] = []
    const { wrapper, tab } = mountTab()
    bridge.answers = {
      'shell:update_check': () => offer,
      'shell:message_box': () => true,
      'shell:update_download': async () => {
        for (const e of [{ event: 'Started', contentLength: null }, { event: 'Progress', chunkLength: 700 }, { event: 'Finished' }]) {
          emit('shell:update-download', { rid: 7, ...e })
          await flushPromises()
          seen.push(tab.updatePercent)
        }
        return null
      },
    }
    await wrapper.find('.check-update').trigger('click')
    // (vi.waitFor gives up after 1 s unless told otherwise)
    await vi.waitFor(() => expect(commands()).toContain('shell:restart'), { timeout: 60_000 })
    expect(seen).toEqual([0, 0, 0])
    expect(commands()).toContain('shell:update_install')
    expect(commands()).toContain('shell:restart')
    wrapper.unmount()
  })

  it.each([
    ['download', { 'shell:update_download': downloadSending([], '更新包签名校验失败') }],
    ['install', { 'shell:update_install': () => Promise.reject('无法写入程序目录') }],
    ['restart', { 'shell:restart': () => Promise.reject('重新启动失败：x') }],
  ])('a failed %s shows 下载安装失败 and logs the failure', async (_step, failing) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.answers = { 'shell:update_check': () => offer, 'shell:message_box': () => true, ...failing }
    const { wrapper, message } = mountTab()
    await wrapper.find('.check-update').trigger('click')
    await flushPromises()
    expect(message()).toBe('下载安装失败')
    expect(log).toHaveBeenCalledWith('更新安装失败', expect.anything())
    expect(wrapper.find('.update-progress').exists()).toBe(false)
    wrapper.unmount()
  })

  it('a download the user cancels stops, installs nothing and says 已取消', async () => {
    let stop: (reason: string) => void = () => {}
    bridge.answers = {
      'shell:update_check': () => offer,
      'shell:message_box': () => true,
      'shell:update_download': () => new Promise((_resolve, reject) => (stop = reject)),
      'shell:update_cancel': () => {
        stop('更新包下载已取消')
        return null
      },
    }
    const { wrapper, message } = mountTab()
    await wrapper.find('.check-update').trigger('click')
    await flushPromises()
    await wrapper.find('.cancel-update').trigger('click')
    await flushPromises()
    expect(calls.find((c) => c.cmd === 'shell:update_cancel')!.args).toEqual({ rid: 7 })
    expect(commands()).not.toContain('shell:update_install')
    expect(message()).toBe('已取消')
    expect(wrapper.find('.update-progress').exists()).toBe(false)
    wrapper.unmount()
  })

  it('the start-up check asks over the page and writes nothing in the drawer', async () => {
    bridge.answers = { 'shell:update_check': () => offer, 'shell:message_box': () => false }
    const { wrapper, tab, message } = mountTab()
    await tab.startupUpdateCheck()
    expect(message()).toBe('')
    expect(commands()).toEqual(['shell:update_check', 'shell:message_box'])
    expect(tab.latestVersion).toBe('0.2.0')

    bridge.answers = { 'shell:update_check': () => Promise.reject('x') }
    await tab.startupUpdateCheck()
    expect(message()).toBe('')
    expect(tab.latestVersion).toBe('0.2.0')
    wrapper.unmount()
  })
})

describe('FFmpeg component', () => {
  const missing = { installed: false, path: null, download_url: 'https://updates.example/ffmpeg/builds/ffmpeg-release-essentials.7z' }
  const found = { installed: true, path: '/usr/bin/ffmpeg', download_url: missing.download_url }

  it('shows what was found and hides the download button then', async () => {
    bridge.answers = { ffmpeg_status: () => found }
    const { wrapper, tab } = mountTab()
    expect(wrapper.find('.ffmpeg-badge').text()).toBe('检测中...')
    expect(wrapper.find('.download-url').text()).toBe('读取中...')
    expect(wrapper.find('.download-ffmpeg').exists()).toBe(false)
    await tab.refreshFfmpegStatus()
    await flushPromises()
    expect(wrapper.find('.ffmpeg-badge').text()).toBe('已安装')
    expect(wrapper.find('.ffmpeg-path').text()).toBe('/usr/bin/ffmpeg')
    expect(wrapper.find('.ffmpeg-path').attributes('title')).toBe('/usr/bin/ffmpeg')
    expect(wrapper.find('.download-url').attributes('title')).toBe(`点击复制：${found.download_url}`)
    expect(wrapper.find('.download-ffmpeg').exists()).toBe(false)
    wrapper.unmount()
  })

  it('a build without a component source shows how to install it from the system, with no download', async () => {
    bridge.answers = { ffmpeg_status: () => ({ ...missing, download_url: '' }) }
    const { wrapper, tab } = mountTab()
    await tab.refreshFfmpegStatus()
    await flushPromises()
    expect(wrapper.find('.ffmpeg-badge').text()).toBe('未安装')
    expect(wrapper.find('.system-ffmpeg-hint').text()).toContain('此版本未配置组件下载')
    expect(wrapper.find('.system-ffmpeg-command').text()).toBe('sudo apt install ffmpeg')
    expect(wrapper.find('.ffmpeg-path').text()).toBe('未安装')
    expect(wrapper.find('.download-url').exists()).toBe(false)
    expect(wrapper.find('.download-ffmpeg').exists()).toBe(false)
    wrapper.unmount()
  })

  it('downloads with progress from the events and refreshes the status at the end', async () => {
    bridge.answers = { ffmpeg_status: () => missing }
    const { wrapper, tab, message } = mountTab()
    await flushPromises()
    await tab.refreshFfmpegStatus()
    await flushPromises()
    expect(wrapper.find('.ffmpeg-badge').text()).toBe('未安装')
    expect(wrapper.find('.ffmpeg-path').text()).toBe('未安装，下载后自动配置')
    await wrapper.find('.download-ffmpeg').trigger('click')
    await flushPromises()
    expect(message()).toBe('正在下载 FFmpeg 组件...')
    expect(wrapper.find('.download-ffmpeg').exists()).toBe(false)

    const percents: string[] = []
    for (const [downloaded, total] of [[10, 0], [250, 1000], [1200, 1000]]) {
      emit('ffmpeg-download-progress', { downloaded, total })
      await flushPromises()
      percents.push(wrapper.find('.ffmpeg-progress .tab-progress-text').text())
    }
    expect(percents).toEqual(['0%', '25%', '100%'])

    bridge.answers = { ffmpeg_status: () => ({ ...found, path: '/app/ffmpeg/bin/ffmpeg' }) }
    emit('ffmpeg-download-finished', { path: '/app/ffmpeg/bin/ffmpeg' })
    await flushPromises()
    expect(message()).toBe('FFmpeg 组件安装完成')
    expect(tab.ffmpegPercent).toBe(100)
    expect(wrapper.find('.ffmpeg-progress').exists()).toBe(false)
    expect(wrapper.find('.ffmpeg-badge').text()).toBe('已安装')
    expect(wrapper.find('.ffmpeg-path').text()).toBe('/app/ffmpeg/bin/ffmpeg')
    wrapper.unmount()
    expect(handlers.get('ffmpeg-download-finished')?.size).toBe(0)
  })

  it('a failed download keeps the badge after the refresh and shows the error', async () => {
    bridge.answers = { ffmpeg_status: () => missing }
    const { wrapper, tab, message } = mountTab()
    await flushPromises()
    await tab.refreshFfmpegStatus()
    await wrapper.find('.download-ffmpeg').trigger('click')
    emit('ffmpeg-download-finished', { error: '组件包签名校验失败' })
    await flushPromises()
    expect(message()).toBe('FFmpeg 组件下载失败：组件包签名校验失败')
    expect(wrapper.find('.ffmpeg-badge').text()).toBe('未安装')
    expect(wrapper.find('.download-ffmpeg').exists()).toBe(true)
    wrapper.unmount()
  })

  it('a cancelled download says so and brings the button back', async () => {
    bridge.answers = { ffmpeg_status: () => missing }
    const { wrapper, tab, message } = mountTab()
    await tab.refreshFfmpegStatus()
    await wrapper.find('.download-ffmpeg').trigger('click')
    await flushPromises()
    await wrapper.find('.cancel-ffmpeg').trigger('click')
    expect(commands()).toContain('cancel_ffmpeg_download')
    emit('ffmpeg-download-finished', { error: '组件下载已取消' })
    await flushPromises()
    expect(message()).toBe('已取消 FFmpeg 组件下载')
    expect(wrapper.find('.cancel-ffmpeg').exists()).toBe(false)
    expect(wrapper.find('.download-ffmpeg').exists()).toBe(true)
    wrapper.unmount()
  })

  it('a refused start brings the button back', async () => {
    bridge.answers = { ffmpeg_status: () => missing, download_ffmpeg: () => Promise.reject('组件正在下载中，请稍候') }
    const { wrapper, tab, message } = mountTab()
    await tab.refreshFfmpegStatus()
    await wrapper.find('.download-ffmpeg').trigger('click')
    await flushPromises()
    expect(message()).toBe('组件下载启动失败：组件正在下载中，请稍候')
    expect(wrapper.find('.download-ffmpeg').exists()).toBe(true)
    wrapper.unmount()
  })

  it('copies the address through the window, with the text area as fallback', async () => {
    vi.useFakeTimers()
    bridge.answers = { ffmpeg_status: () => missing }
    const { wrapper, tab } = mountTab()
    await wrapper.find('.copy-url').trigger('click')
    expect(commands()).not.toContain('shell:clipboard_write_text')
    await tab.refreshFfmpegStatus()
    await flushPromises()

    await wrapper.find('.download-url').trigger('click')
    await flushPromises()
    expect(calls.find((c) => c.cmd === 'shell:clipboard_write_text')!.args).toEqual({ text: missing.download_url })
    expect(tab.urlCopied).toBe(true)
    vi.advanceTimersByTime(1000)
    await wrapper.find('.copy-url').trigger('click') // a new copy restarts the 1500 ms
    await flushPromises()
    vi.advanceTimersByTime(1000)
    expect(tab.urlCopied).toBe(true)
    vi.advanceTimersByTime(600)
    expect(tab.urlCopied).toBe(false)

    const copied: string[] = []
    ;(document as any).execCommand = (command: string) => {
      const area = document.querySelector('textarea') as HTMLTextAreaElement
      copied.push(`${command}:${area.value}`)
      return true
    }
    bridge.answers['shell:clipboard_write_text'] = () => Promise.reject('no clipboard')
    await wrapper.find('.copy-url').trigger('click')
    await flushPromises()
    expect(copied).toEqual([`copy:${missing.download_url}`])
    expect(document.querySelector('textarea')).toBeNull()
    expect(tab.urlCopied).toBe(true)
    wrapper.unmount()
  })
})
