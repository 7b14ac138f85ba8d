import { describe, expect, it } from 'vitest'
import {
  composeDesignInstruct,
  firstPresetCategory,
  makeDraftLocalId,
  presetFromKey,
  type TtsDesignConfig,
} from '../src/lib/design'

const emotions = [
  { tag: '愉悦向', text: '语气轻快上扬，带有自然笑意' },
  { tag: '伤感向', text: ' 语速放缓，音调下沉 ' },
  { tag: '空白', text: ' \u3000' },
]
const preset = (instruct: string) => ({ name: 'n', instruct, sample_text: '' })

describe('composeDesignInstruct', () => {
  it.each<[string, string, string, string | null]>([
    ['plain instruct, no suffix', '温润，普通话标准', '', '温润，普通话标准'],
    ['instruct is trimmed', '  温润  ', '', '温润'],
    ['suffix appended with "，"', '温润，普通话标准', '愉悦向', '温润，普通话标准，语气轻快上扬，带有自然笑意'],
    ['base ending "，" is not doubled', '温润，', '愉悦向', '温润，语气轻快上扬，带有自然笑意'],
    ['base ending ", " is not doubled', '温润, ', '伤感向', '温润，语速放缓，音调下沉'],
    ['only one final comma goes', '温润，，', '愉悦向', '温润，，语气轻快上扬，带有自然笑意'],
    ['unknown tag is no suffix', '温润，', '没有', '温润，'],
    ['blank suffix text is no suffix', '温润', '空白', '温润'],
  ])('%s', (_, instruct, tag, expected) => {
    expect(composeDesignInstruct(preset(instruct), emotions, tag)).toBe(expected)
  })

  it('does nothing without a preset', () => {
    expect(composeDesignInstruct(null, emotions, '愉悦向')).toBeNull()
  })

  it('toggling the same suffix off or choosing another never accumulates', () => {
    const p = preset('温润古风，普通话标准')
    const on = composeDesignInstruct(p, emotions, '愉悦向')
    const off = composeDesignInstruct(p, emotions, '')
    const replaced = composeDesignInstruct(p, emotions, '伤感向')
    expect(on).toBe('温润古风，普通话标准，语气轻快上扬，带有自然笑意')
    expect(off).toBe('温润古风，普通话标准')
    expect(replaced).toBe('温润古风，普通话标准，语速放缓，音调下沉')
  })
})

describe('presets', () => {
  const config: TtsDesignConfig = {
    voice_list: [
      { category: '空', description: '', voices: [] },
      { category: '甲', description: '', voices: [preset('a'), preset('b')] },
    ],
  }
  it.each<[string, string | null]>([
    ['1-1', 'b'],
    ['1-0', 'a'],
    ['0-0', null],
    ['2-0', null],
    ['', null],
    ['1-', null],
    ['x-1', null],
  ])('key %j', (key, instruct) => {
    expect(presetFromKey(config, key)?.instruct ?? null).toBe(instruct)
  })

  it('the first preset category skips empty ones', () => {
    expect(firstPresetCategory(config)).toBe(1)
    expect(firstPresetCategory({ voice_list: [] })).toBe(-1)
  })
})

describe('draft ids', () => {
  it('are milliseconds and six base-36 characters, within the id rule', () => {
    expect(makeDraftLocalId(1718000000000, 0.5)).toBe('1718000000000-i')
    const id = makeDraftLocalId(1718000000000, 0.123456789)
    expect(id).toMatch(/^1718000000000-[a-z0-9]{1,6}$/)
    for (let i = 0; i < 200; ++i) expect(makeDraftLocalId()).toMatch(/^[A-Za-z0-9_-]+$/)
  })
})
