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
            asrFolders: ['/m'],
            asrScanning: false,
            asrRunning: true,
            asrCancelling: false,
            asrOverwrite: false,
            asrFiles: [{ ...row, srtPath: '/m/a.srt', txtPath: '/m/a.txt' }],
            asrLanguage: 'auto',
            asrExportSrt: true,
            asrExportTxt: false,
            asrMaxSegmentChars: 30,
            asrOverallProgress: 0,
            asrStatusText: '开始识别...',
            onAsrCancel: async () => cancel(),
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
            ocrFolders: ['/m'],
            ocrScanning: false,
            ocrRunning: true,
            ocrCancelling: false,
            ocrOverwrite: false,
            ocrFiles: [{ ...row, mdPath: '/m/a.md', docxPath: '/m/a.docx', crop: null }],
            ocrExportMd: true,
            ocrExportWord: false,
            ocrExportMergeWord: false,
            ocrMaxNewTokens: 4096,
            ocrFilterImgTags: true,
            ocrOverallProgress: 0,
            ocrStatusText: '开始识别...',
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
