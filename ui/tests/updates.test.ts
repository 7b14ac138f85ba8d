import { describe, expect, it } from 'vitest'
import { ffmpegBadge, newVersionShown, progressPercent, updateButtonText, updatePromptText } from '../src/lib/updates'

describe('progressPercent', () => {
  it.each([
    [0, 0, 0],
    [500, 0, 0],
    [0, 1000, 0],
    [4, 1000, 0],
    [5, 1000, 1],
    [333, 1000, 33],
    [335, 1000, 34],
    [999, 1000, 100],
    [1000, 1000, 100],
    [1500, 1000, 100],
    [1, -1, 0],
    [1, Number.NaN, 0],
  ])('%d of %d -> %d %%', (done, total, expected) => {
    expect(progressPercent(done, total)).toBe(expected)
  })
})

describe('version tab texts', () => {
  it.each([
    ['0.2.0', '', '发现新版本 0.2.0，是否现在下载安装？'],
    ['0.2.0', null, '发现新版本 0.2.0，是否现在下载安装？'],
    ['0.2.0', '修复\n<b>x</b>', '发现新版本 0.2.0，是否现在下载安装？\n\n修复\n<b>x</b>'],
  ])('prompt for %s with notes %j', (version, notes, expected) => {
    expect(updatePromptText(version, notes)).toBe(expected)
  })

  it.each([
    ['', '', false],
    ['0.1.11', '', false],
    ['', '0.2.0', false],
    ['0.1.11', '0.1.11', false],
    ['0.1.11', '0.2.0', true],
  ])('current %j, latest %j: new version shown %s', (current, latest, shown) => {
    expect(newVersionShown(current, latest)).toBe(shown)
  })

  it.each([
    [null, '检测中...', 'unknown'],
    [{ installed: true, path: '/usr/bin/ffmpeg', download_url: 'u' }, '已安装', 'on'],
    [{ installed: false, path: null, download_url: 'u' }, '未安装', 'off'],
  ])('badge for %j', (status, text, kind) => {
    expect(ffmpegBadge(status)).toEqual({ text, kind })
  })

  it.each([
    [false, false, 0, '检查更新'],
    [true, false, 0, '检查中...'],
    [true, true, 42, '下载中 42%'],
  ])('button while checking=%s downloading=%s', (checking, downloading, percent, text) => {
    expect(updateButtonText(checking, downloading, percent)).toBe(text)
  })
})
