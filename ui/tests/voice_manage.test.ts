import { ref } from 'vue'
import { describe, expect, it, test } from 'vitest'
import { useVoiceAliases } from '../src/app/useVoiceAliases'
import { createStatus, createStatusClock } from '../src/lib/status'
import {
  captchaCorrect,
  DEFAULT_TEST_TEXT,
  formatClock,
  previewDoneMessage,
  randomAddend,
  testDownloadName,
  testSpeedValue,
} from '../src/lib/voice_manage'

describe('formatClock', () => {
  test.each([
    [-1, '0:00'],
    [Number.NaN, '0:00'],
    [Number.POSITIVE_INFINITY, '0:00'],
    [0, '0:00'],
    [9.99, '0:09'],
    [65, '1:05'],
    [720, '12:00'],
    [3725.4, '62:05'],
  ])('%s seconds -> %s', (seconds, text) => {
    expect(formatClock(seconds)).toBe(text)
  })
})

describe('the deletion sum', () => {
  test.each([
    ['', 3, 4, false],
    ['  ', 3, 4, false],
    ['abc', 3, 4, false],
    ['8', 3, 4, false],
    ['7', 3, 4, true],
    [' 7 ', 3, 4, true],
    ['7.0', 3, 4, true],
    ['0', 0, 0, true], // an empty box reads as 0
    ['', 0, 0, true],
  ])('answer %j for %i + %i -> %s', (answer, a, b, ok) => {
    expect(captchaCorrect(answer, a, b)).toBe(ok)
  })

  test('addends stay within 1..9', () => {
    expect(randomAddend(() => 0)).toBe(1)
    expect(randomAddend(() => 0.999999)).toBe(9)
    for (let i = 0; i < 200; i++) {
      const n = randomAddend()
      expect(n >= 1 && n <= 9 && Number.isInteger(n)).toBe(true)
    }
  })
})

describe('the end message of a batch preview', () => {
  test.each([
    [{ processed: 4, failed: 0, total: 4, failures: [] }, '批量试听生成完成：4/4 个音色全部就绪，可逐一点击「试听」'],
    [
      { processed: 5, failed: 2, total: 5, failures: ['甲（a）：无法连接 TTS 服务：x', '乙（b）：y'] },
      '批量试听生成完成：成功 3/5，失败 2 个，如 甲（a）：无法连接 TTS 服务：x',
    ],
    [{ processed: 3, failed: 1, total: 3, failures: [] }, '批量试听生成完成：成功 2/3，失败 1 个'],
  ])('%j', (done, text) => {
    expect(previewDoneMessage(done)).toBe(text)
  })
})

describe('test synthesis values', () => {
  test.each([
    ['1.00', 1],
    ['0.85', 0.85],
    ['abc', 1],
    ['0', 1],
    ['', 1],
  ])('speed %j is sent as %s', (value, sent) => {
    expect(testSpeedValue(value)).toBe(sent)
  })

  test('download name and the default paragraph', () => {
    expect(testDownloadName(1700000000123)).toBe('tts_test_1700000000123.wav')
    const n = [...DEFAULT_TEST_TEXT].length
    expect(n >= 110 && n <= 150).toBe(true)
  })
})

describe('display-name editors', () => {
  const voices = [
    { id: 'a', name: '甲' },
    { id: 'b', name: '乙' },
  ]
  const editors = () => {
    const message = createStatus(createStatusClock())
    return { message, aliases: useVoiceAliases({ message, voiceList: ref(voices), busy: ref(false) }) }
  }

  it('keeps an editor holding a change open when another is asked for', () => {
    const { message, aliases } = editors()
    expect(aliases.beginAliasEdit(voices[0])).toBe(true)
    aliases.aliasEditText.value = '甲（新）'
    expect(aliases.beginAliasEdit(voices[1])).toBe(false)
    expect(aliases.aliasEditId.value).toBe('a')
    expect(aliases.aliasEditText.value).toBe('甲（新）')
    expect(message.line.value.text).toBe('请先保存或取消正在编辑的显示名')
  })

  it('moves an unchanged editor to the other voice', () => {
    const { aliases } = editors()
    aliases.beginAliasEdit(voices[0])
    expect(aliases.beginAliasEdit(voices[1])).toBe(true)
    expect([aliases.aliasEditId.value, aliases.aliasEditText.value]).toEqual(['b', '乙'])
  })
})
