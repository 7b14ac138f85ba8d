import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import AsrModule from '../src/components/AsrModule.vue'
import OcrModule from '../src/components/OcrModule.vue'
import type { AsrState } from '../src/app/useAsr'
import type { OcrState } from '../src/app/useOcr'

// The recognition workspaces while a run goes: 开始识别 has become 取消识别 in
// the same place, so the second click of a double click on start reaches it.
const row = { path: '/m/a', folder: '/m', fileName: 'a', status: 'pending', progress: 0, message: '' }
// A workspace's state while it runs, with its cancel action counting calls.
const workspaces = [
  {
    name: 'speech',
    mountRunning: (cancel: () => void) =>
      mount(AsrModule, {
        props: {
          asr: {
            folders: ['/m'],
            scanning: false,
            running: true,
            cancelling: false,
            overwrite: false,
            files: [{ ...row, srtPath: '/m/a.srt', txtPath: '/m/a.txt' }],
            language: 'auto',
            exportSrt: true,
            exportTxt: false,
            maxSegmentChars: 30,
            overallProgress: 0,
            statusText: '开始识别...',
            cancel: async () => cancel(),
          } as unknown as AsrState,
        },
      }),
  },
  {
    name: 'image',
    mountRunning: (cancel: () => void) =>
      mount(OcrModule, {
        props: {
          ocr: {
            folders: ['/m'],
            scanning: false,
            running: true,
            cancelling: false,
            overwrite: false,
            files: [{ ...row, mdPath: '/m/a.md', docxPath: '/m/a.docx', crop: null }],
            exportMd: true,
            exportWord: false,
            exportMergeWord: false,
            maxNewTokens: 4096,
            filterImgTags: true,
            overallProgress: 0,
            statusText: '开始识别...',
            cancel: async () => cancel(),
          } as unknown as OcrState,
        },
      }),
  },
]

describe.each(workspaces)('the cancel button of $name recognition', ({ mountRunning }) => {
  it.each([
    // detail: the click's count in a series (0 from the keyboard)
    { detail: 2, what: 'the second click of a double click', cancels: false },
    { detail: 3, what: 'a third click', cancels: false },
    { detail: 1, what: 'a click of its own', cancels: true },
    { detail: 0, what: 'a key press', cancels: true },
  ])('$what cancels: $cancels', async ({ detail, cancels }) => {
    let cancelled = 0
    const wrapper = mountRunning(() => (cancelled += 1))
    const cancel = wrapper.findAll('button').find((b) => b.text() === '取消识别')!
    await cancel.trigger('click', { detail })
    expect(cancelled).toBe(cancels ? 1 : 0)
    wrapper.unmount()
  })
})
