import { describe, expect, it } from 'vitest'
import { splitFileName } from '../src/lib/file_name'
import {
  acceptsOutputChange,
  applyProgress,
  clampMaxNewTokens,
  CROP_TOO_SMALL,
  doneStatusText,
  loadCrop,
  loadOcrOptions,
  scaleSelection,
  statusView,
  type OcrFileItem,
} from '../src/lib/ocr'

function memoryStore(entries: Record<string, string> = {}) {
  const map = new Map(Object.entries(entries))
  return {
    getItem: (k: string) => (map.has(k) ? map.get(k)! : null),
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
  }
}

describe('clampMaxNewTokens', () => {
  it.each([
    [100000, 16384],
    ['100000', 16384],
    [300.5, 301],
    ['300.5', 301],
    [12, 256],
    ['', 256],
    ['x', 4096],
    [Number.NaN, 4096],
    [4096, 4096],
    [16384.4, 16384],
  ])('%j gives %i', (input, expected) => {
    expect(clampMaxNewTokens(input)).toBe(expected)
  })

  it.each([
    [{}, 4096, true],
    [{ ocr_max_new_tokens: '' }, 256, true],
    [{ ocr_max_new_tokens: 'x' }, 4096, true],
    [{ ocr_max_new_tokens: '300.5', ocr_filter_imgtags: '0' }, 301, false],
    [{ ocr_filter_imgtags: 'no' }, 4096, true],
  ])('stored %j reads as %i, filter %s', (stored, tokens, filter) => {
    expect(loadOcrOptions(memoryStore(stored))).toEqual({ maxNewTokens: tokens, filterImgTags: filter })
  })
})

describe('crop scaling', () => {
  const natural = { width: 1280, height: 960 }
  const displayed = { width: 640, height: 480 }
  it.each([
    ['doubles to image pixels', { x: 10, y: 20, width: 30, height: 40 }, { x: 20, y: 40, width: 60, height: 80 }],
    ['halves round up', { x: 10.25, y: 0.25, width: 4.25, height: 4.75 }, { x: 21, y: 1, width: 9, height: 10 }],
    ['negative start clamps to 0', { x: -3, y: -1, width: 10, height: 10 }, { x: 0, y: 0, width: 20, height: 20 }],
    ['may reach beyond the image', { x: 600, y: 400, width: 100, height: 100 }, { x: 1200, y: 800, width: 200, height: 200 }],
  ])('%s', (_, selection, expected) => {
    expect(scaleSelection(selection, natural, displayed)).toEqual(expected)
  })

  it.each([
    ['narrower than 4', { x: 0, y: 0, width: 3.9, height: 50 }, natural, displayed],
    ['lower than 4', { x: 0, y: 0, width: 50, height: 3 }, natural, displayed],
    ['image not loaded', { x: 0, y: 0, width: 50, height: 50 }, { width: 0, height: 0 }, displayed],
    ['not displayed', { x: 0, y: 0, width: 50, height: 50 }, natural, { width: 0, height: 0 }],
  ])('refuses a selection %s', (_, selection, nat, disp) => {
    expect(scaleSelection(selection, nat, disp)).toBe(CROP_TOO_SMALL)
  })

  it('sides never fall below 1 pixel', () => {
    expect(scaleSelection({ x: 0, y: 0, width: 4, height: 4 }, { width: 10, height: 10 }, { width: 1000, height: 1000 })).toEqual({
      x: 0,
      y: 0,
      width: 1,
      height: 1,
    })
  })
})

describe('stored regions', () => {
  it.each([
    ['{"x":1,"y":2,"width":3,"height":4}', { x: 1, y: 2, width: 3, height: 4 }],
    ['{"x":1,"y":2,"width":"3","height":4}', null],
    ['not json', null],
    ['null', null],
  ])('%s', (text, expected) => {
    expect(loadCrop(memoryStore({ 'tavroocr.crop./a.png': text }), '/a.png')).toEqual(expected)
  })
})

describe('row status views', () => {
  it.each([
    ['pending', '待识别', 'badge-pending', 'bar-idle'],
    ['processing', '识别中', 'badge-processing', 'bar-active'],
    ['done', '已完成', 'badge-done', 'bar-done'],
    ['failed', '失败', 'badge-failed', 'bar-failed'],
    ['skipped', '已跳过', 'badge-skipped', 'bar-idle'],
    ['exists', '已存在', 'badge-exists', 'bar-idle'],
    ['cancelled', '已取消', 'badge-skipped', 'bar-idle'],
    ['weird', 'weird', 'badge-pending', 'bar-idle'],
    ['constructor', 'constructor', 'badge-pending', 'bar-idle'],
  ])('status %s', (status, label, badge, bar) => {
    expect(statusView(status)).toEqual({ label, badge, bar })
  })
})

describe('workspace rules', () => {
  it('keeps the last output on', () => {
    const one = { exportMd: true, exportWord: false, exportMergeWord: false }
    expect(acceptsOutputChange(one, 'exportMd', false)).toBe(false)
    expect(acceptsOutputChange({ ...one, exportMergeWord: true }, 'exportMd', false)).toBe(true)
    expect(acceptsOutputChange(one, 'exportWord', true)).toBe(true)
  })

  it('updates the row at the event position, so a file listed twice keeps two rows', () => {
    const row = (): OcrFileItem => ({
      path: '/a.png', folder: '/', fileName: 'a.png', mdPath: '/a.md', docxPath: '/a.docx',
      crop: null, status: 'pending', progress: 0, message: '',
    })
    const rows = [row(), row()]
    const event = { path: '/a.png', status: 'done', fileProgress: 100, overallProgress: 100, currentIndex: 2, total: 2, message: 'MD 已生成' }
    expect(applyProgress(rows, [event])).toBe(event)
    expect(rows.map((r) => r.status)).toEqual(['pending', 'done'])
  })

  it.each([
    [{ processed: 2, skipped: 1, failed: 0, total: 3, cancelled: false, mergeOutput: '/d/合并OCR_1.docx', mergeError: null }, '全部完成：生成 2，跳过 1，失败 0；合并Word：/d/合并OCR_1.docx'],
    [{ processed: 1, skipped: 0, failed: 1, total: 3, cancelled: true, mergeOutput: null, mergeError: null }, '已停止：完成 1，跳过 0，失败 1'],
    [{ processed: 1, skipped: 0, failed: 0, total: 1, cancelled: false, mergeOutput: null, mergeError: 'pandoc 转换 Word 失败' }, '全部完成：生成 1，跳过 0，失败 0；合并Word失败：pandoc 转换 Word 失败'],
  ])('summary %#', (done, text) => {
    expect(doneStatusText(done)).toBe(text)
  })
})

describe('file names cut in the middle', () => {
  it('keeps the end of the stem and the extension whole', () => {
    const cases: [string, string, string][] = [
      ['corrupt.png', 'cor', 'rupt.png'],
      ['corrupt2.png', 'corr', 'upt2.png'],
      ['扫描件_第一章_高清版本.png', '扫描件_第一章_', '高清版本.png'],
      ['a.png', '', 'a.png'],
      ['README', 'RE', 'ADME'],
      ['.hidden', '.hi', 'dden'],
      ['archive.verylongextension', 'archive.verylongexten', 'sion'],
      ['😀😁😂😃😄.jpg', '😀', '😁😂😃😄.jpg'],
    ]
    for (const [name, head, tail] of cases) {
      expect(splitFileName(name)).toEqual({ head, tail })
    }
  })

  it('keeps two names that start alike apart', () => {
    expect(splitFileName('corrupt.png').tail).not.toBe(splitFileName('corrupt2.png').tail)
  })
})
