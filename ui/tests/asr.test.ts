import { describe, expect, it } from 'vitest'
import {
  applyProgress,
  asrBatchEndpoint,
  asrStatusView,
  doneText,
  failureTitle,
  rowPercent,
  segmentCharsValue,
  type SubtitleFileItem,
} from '../src/lib/asr'
import { createPathIndex } from '../src/lib/path_index'

const row = (path: string): SubtitleFileItem => ({
  path,
  folder: '/v',
  fileName: path.slice(3),
  srtPath: path.replace(/\.[^.]*$/, '.srt'),
  status: 'pending',
  progress: 0,
  message: '等待生成',
})

describe('asr workspace rules', () => {
  it.each([
    ['pending', '待处理', 'badge-pending', 'bar-idle'],
    ['processing', '识别中', 'badge-processing', 'bar-active'],
    ['done', '已完成', 'badge-done', 'bar-done'],
    ['failed', '失败', 'badge-failed', 'bar-failed'],
    ['skipped', '已跳过', 'badge-cancelled', 'bar-idle'],
    ['exists', '已存在', 'badge-cancelled', 'bar-idle'],
    ['cancelled', '已取消', 'badge-cancelled', 'bar-idle'],
    ['weird', 'weird', 'badge-pending', ''],
    ['toString', 'toString', 'badge-pending', ''],
  ])('status %s', (status, label, badge, bar) => {
    expect(asrStatusView(status)).toEqual({ label, badge, bar })
  })

  it.each([
    [null, 'http://10.0.0.2:9000/asr', 'http://10.0.0.2:9000/asr'],
    ['', 'http://10.0.0.2:9000/asr', 'http://10.0.0.2:9000/asr'],
    ['http://saved:1/asr', 'http://10.0.0.2:9000/asr', 'http://saved:1/asr'],
    [null, '', 'http://127.0.0.1:1203/asr'],
  ])('endpoint from storage %s and service %s', (stored, service, expected) => {
    expect(asrBatchEndpoint(stored, service)).toBe(expected)
  })

  it("updates only the first row of a path listed twice, following the table's rows", () => {
    const event = (path: string, status: string) => ({
      path, status, fileProgress: 100, overallProgress: 33.3, currentIndex: 1, total: 3, message: 'SRT 已生成',
    })
    const index = createPathIndex<SubtitleFileItem>()
    const rows = [row('/v/a.mp3'), row('/v/a.mp3'), row('/v/b.mp3')]
    const last = applyProgress(rows, [event('/v/a.mp3', 'processing'), event('/v/a.mp3', 'done'), event('/v/none.mp3', 'done')], index)
    expect(last?.path).toBe('/v/none.mp3')
    expect(rows.map((r) => [r.status, r.progress, r.message])).toEqual([
      ['done', 100, 'SRT 已生成'],
      ['pending', 0, '等待生成'],
      ['pending', 0, '等待生成'],
    ])
    expect(applyProgress(rows, [], index)).toBeUndefined()

    // A new scan's rows, then the same rows with one left out.
    const rescanned = [row('/v/b.mp3'), row('/v/a.mp3')]
    applyProgress(rescanned, [event('/v/a.mp3', 'failed')], index)
    expect(rescanned.map((r) => r.status)).toEqual(['pending', 'failed'])
    rescanned.splice(0, 1)
    applyProgress(rescanned, [event('/v/a.mp3', 'done')], index)
    expect(rescanned.map((r) => r.status)).toEqual(['done'])
  })

  it('texts', () => {
    expect(doneText({ processed: 3, skipped: 0, failed: 0, total: 3, cancelled: false })).toBe('完成：成功 3，跳过 0，失败 0')
    expect(doneText({ processed: 1, skipped: 0, failed: 0, total: 3, cancelled: true })).toBe('已取消')
    expect(failureTitle('')).toBe('失败原因：未知')
    expect(failureTitle('失败：x')).toBe('失败原因：失败：x')
    expect(rowPercent(12.5)).toBe('13%')
    expect(rowPercent(35)).toBe('35%')
    expect(segmentCharsValue('')).toBe(0)
    expect(segmentCharsValue('12.5')).toBe(12.5)
  })
})
