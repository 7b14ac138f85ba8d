import { afterEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'

type W = Record<string, any>
const w = window as unknown as W

async function loadBridge(mediaBase?: string) {
  vi.resetModules()
  w.__TAVRO_SHELL__ = mediaBase === undefined ? undefined : { mediaBase }
  return await import('../src/bridge')
}

function fakeHandler(reply: (msg: any) => Promise<unknown>) {
  const calls: any[] = []
  // The bridge sends each call as JSON text.
  w.webkit = { messageHandlers: { tavro: { postMessage: (text: string) => (calls.push(JSON.parse(text)), reply(JSON.parse(text))) } } }
  return calls
}

afterEach(() => {
  delete w.webkit
})

describe('bridge', () => {
  it('posts the command and unwraps the reply envelope', async () => {
    const { invoke } = await loadBridge('http://127.0.0.1:5/tok')
    const calls = fakeHandler(async (m) => (m.cmd === 'bad' ? { ok: false, error: '保存失败：磁盘已满' } : { ok: true, value: { n: 1 } }))
    await expect(invoke('get_defaults')).resolves.toEqual({ n: 1 })
    await expect(invoke('bad', { x: 1 })).rejects.toBe('保存失败：磁盘已满')
    expect(calls).toEqual([{ cmd: 'get_defaults', args: {} }, { cmd: 'bad', args: { x: 1 } }])
  })

  it('sends a call as JSON text, reactive arguments included', async () => {
    const { invoke } = await loadBridge()
    const sent: unknown[] = []
    w.webkit = { messageHandlers: { tavro: { postMessage: async (m: unknown) => (sent.push(m), { ok: true, value: null }) } } }
    await invoke('start_asr_batch', { files: reactive([{ path: '/a.wav', progress: 0 }]) })
    expect(sent).toEqual(['{"cmd":"start_asr_batch","args":{"files":[{"path":"/a.wav","progress":0}]}}'])
  })

  it('sends reactive rows as plain data, nested regions included', async () => {
    const { invoke } = await loadBridge()
    const calls = fakeHandler(async () => ({ ok: true, value: null }))
    const rows = reactive([{ path: '/a.png', crop: { x: 1, y: 2, width: 3, height: 4 } }])
    await invoke('start_ocr_batch', { files: rows, folders: reactive(['/']) })
    expect(calls).toEqual([
      { cmd: 'start_ocr_batch', args: { files: [{ path: '/a.png', crop: { x: 1, y: 2, width: 3, height: 4 } }], folders: ['/'] } },
    ])
  })

  it('rejects with the bare text when WebKit itself rejects', async () => {
    const { invoke } = await loadBridge()
    fakeHandler(async () => {
      throw new Error('handler gone')
    })
    await expect(invoke('x')).rejects.toBe('handler gone')
  })

  it('delivers emitted events to every listener until it unlistens', async () => {
    const { listen } = await loadBridge()
    const seen: unknown[] = []
    const off = listen('tts-done', (m) => seen.push(m))
    listen('tts-done', (m) => seen.push((m.payload as any).total))
    w.__tavroEmit('tts-done', '{"total":3}')
    off()
    w.__tavroEmit('tts-done', '{"total":4}')
    w.__tavroEmit('other', '{}')
    expect(seen).toEqual([{ event: 'tts-done', payload: { total: 3 } }, 3, 4])
    expect(typeof w.__tavro.invoke).toBe('function')
  })

  it('builds media URLs from the injected base', async () => {
    const { fileUrl } = await loadBridge('http://127.0.0.1:5/tok/')
    expect(fileUrl('/data/tts_output/b 1/合并 #1.wav')).toBe(
      'http://127.0.0.1:5/tok/file?path=%2Fdata%2Ftts_output%2Fb%201%2F%E5%90%88%E5%B9%B6%20%231.wav',
    )
  })

  it('asks the shell for the media base when none was injected', async () => {
    const { initBridge, fileUrl } = await loadBridge()
    fakeHandler(async (m) => ({ ok: true, value: m.cmd === 'shell:media_base' ? 'http://127.0.0.1:9/t' : null }))
    await initBridge()
    expect(fileUrl('/a.wav')).toBe('http://127.0.0.1:9/t/file?path=%2Fa.wav')
  })

  it('reads why the media route refused a file, and nothing from a file it served', async () => {
    const { mediaRefusal } = await loadBridge('http://127.0.0.1:5/tok')
    const answers: Record<string, () => Promise<Response>> = {
      '/big.png': async () => new Response('图片过大 /big.png：30000 × 30000 像素，超过 2 亿像素上限\n', { status: 403 }),
      '/out.png': async () => new Response('', { status: 403 }),
      '/ok.png': async () => new Response('PNG bytes', { status: 200 }),
      '/gone.png': async () => {
        throw new TypeError('Load failed')
      },
    }
    const asked: string[] = []
    vi.stubGlobal('fetch', (url: string) => {
      const path = decodeURIComponent(new URL(url).searchParams.get('path') ?? '')
      asked.push(url)
      return answers[path]()
    })
    try {
      expect(await mediaRefusal('/big.png')).toBe('图片过大 /big.png：30000 × 30000 像素，超过 2 亿像素上限')
      expect(await mediaRefusal('/out.png')).toBe('')
      expect(await mediaRefusal('/ok.png')).toBe('')
      expect(await mediaRefusal('/gone.png')).toBe('')
      expect(asked[0]).toBe('http://127.0.0.1:5/tok/file?path=%2Fbig.png')
    } finally {
      vi.unstubAllGlobals()
    }
  })
})
