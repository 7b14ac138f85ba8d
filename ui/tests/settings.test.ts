import { describe, expect, it } from 'vitest'
import { clampConcurrency, deriveEndpoints, messageKind, normalizeBaseUrl, optionalText } from '../src/lib/settings'

describe('normalizeBaseUrl', () => {
  it.each([
    ['  http://127.0.0.1:9000/v1/tts/voices/  ', 'http://127.0.0.1:9000'],
    ['HTTP://h/TTS/DESIGN', 'HTTP://h'],
    ['http://h/ocr', 'http://h/ocr'],
    ['', 'http://127.0.0.1:1203'],
    ['   ', 'http://127.0.0.1:1203'],
    ['http://h/tts/voices', 'http://h/tts'],
    ['http://h/tts/', 'http://h'],
    ['http://h/V1/TTS', 'http://h'],
    ['http://h/v1/asr', 'http://h'],
    ['http://h/tts/clone', 'http://h'],
    ['http://h/asr//', 'http://h'],
    ['http://h//tts', 'http://h'],
    ['/tts', 'http://127.0.0.1:1203'],
    ['///', 'http://127.0.0.1:1203'],
    ['http://h:1203', 'http://h:1203'],
  ])('%j -> %j', (input, expected) => {
    expect(normalizeBaseUrl(input)).toBe(expected)
  })

  it('derives every endpoint from the normalised base', () => {
    expect(deriveEndpoints(' http://h:1/v1/tts/voices/ ')).toEqual({
      ttsEndpoint: 'http://h:1/tts',
      ttsDesignEndpoint: 'http://h:1/tts/design',
      voicesEndpoint: 'http://h:1/voices',
      asrEndpoint: 'http://h:1/asr',
      ocrEndpoint: 'http://h:1/ocr',
    })
  })
})

describe('clampConcurrency', () => {
  it.each<[unknown, number]>([
    ['abc', 5],
    [Number.NaN, 5],
    [undefined, 5],
    [Infinity, 5],
    [0, 1],
    [-3, 1],
    ['', 1],
    [null, 1],
    [11, 10],
    [2.5, 3],
    [2.49, 2],
    ['7', 7],
    [10, 10],
  ])('%j -> %j', (input, expected) => {
    expect(clampConcurrency(input)).toBe(expected)
  })
})

describe('message line', () => {
  it.each([
    ['保存失败：x', 'error'],
    ['请先选择快捷案例音色', 'error'],
    ['请填写音色 ID', 'error'],
    ['请输入计算结果', 'error'],
    ['不能为空', 'error'],
    ['录音太短，请至少录 2 秒', 'info'],
    ['已保存试听文案，下次试听 / 批量生成生效', 'info'],
    ['服务地址已保存：http://127.0.0.1:1203', 'info'],
    ['', 'idle'],
  ])('%j is %s', (text, kind) => {
    expect(messageKind(text)).toBe(kind)
  })
})

describe('optionalText', () => {
  it('sends null for a blank endpoint and the trimmed text otherwise', () => {
    expect(optionalText('  ')).toBeNull()
    expect(optionalText(' http://h/tts ')).toBe('http://h/tts')
  })
})
