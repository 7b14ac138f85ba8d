import { describe, expect, it } from 'vitest'
import { chooseVoice, voicesLoadedText } from '../src/lib/voices'

const list = [
  { id: 'a', name: '甲' },
  { id: 'b', name: '乙' },
]

describe('voice choice after a reload', () => {
  it.each<[string, typeof list, string]>([
    ['b', list, 'b'],
    ['', list, 'a'],
    ['gone', list, 'a'],
    ['gone', [], ''],
    ['', [], ''],
  ])('%j in %j -> %j', (current, voices, expected) => {
    expect(chooseVoice(current, voices)).toBe(expected)
  })

  it('names the count, or says the list is empty', () => {
    expect(voicesLoadedText(2)).toBe('已加载 2 个音色')
    expect(voicesLoadedText(0)).toBe('暂无音色，可先去复刻保存')
  })
})
