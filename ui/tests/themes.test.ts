import { describe, expect, it } from 'vitest'
import {
  THEMES,
  bootThemeIsFinal,
  earlyBootTheme,
  readStoredTheme,
  setThemeAttribute,
  storeTheme,
  themeSurface,
  windowThemeFor,
} from '../src/lib/themes'

const stored = (value: string | null) => ({ getItem: () => value })
const broken = {
  getItem: (): string | null => {
    throw new Error('denied')
  },
  setItem: (): void => {
    throw new Error('denied')
  },
}

describe('theme table', () => {
  it('lists the nine themes in menu order', () => {
    expect(THEMES.map((t) => t.key)).toEqual([
      'slate', 'forest', 'ocean', 'ivory', 'porcelain', 'amethyst', 'sunrise', 'jade', 'aurora',
    ])
    expect(THEMES[0]).toMatchObject({ label: '玄铁夜蓝', note: '冷灰蓝底 · 默认主题', surface: '#0f1319' })
    expect(THEMES[0].swatch).toEqual(['#2f9ab7', '#46b6d2', '#526277'])
  })

  it('asks for a light window only for the light themes', () => {
    const light = THEMES.filter((t) => windowThemeFor(t.key) === 'light').map((t) => t.key)
    expect(light).toEqual(['ivory', 'porcelain', 'amethyst', 'sunrise', 'aurora'])
    expect(windowThemeFor('nonsense')).toBe('dark')
  })
})

describe('stored theme at boot', () => {
  // [stored value, theme after mount, attribute before mount]
  it.each<[string | null, string, string | null]>([
    ['ocean', 'ocean', 'ocean'],
    ['forest', 'forest', 'forest'],
    ['ivory', 'ivory', 'ivory'],
    ['porcelain', 'porcelain', 'porcelain'],
    ['amethyst', 'amethyst', 'amethyst'],
    ['jade', 'jade', null],
    ['sunrise', 'sunrise', null],
    ['aurora', 'aurora', null],
    ['slate', 'slate', null],
    ['Ocean', 'slate', null],
    ['foo', 'slate', null],
    [null, 'slate', null],
  ])('%j', (value, theme, early) => {
    expect(readStoredTheme(stored(value))).toBe(theme)
    expect(earlyBootTheme(stored(value))).toBe(early)
  })

  it('falls back to slate when storage cannot be read or written', () => {
    expect(readStoredTheme(broken)).toBe('slate')
    expect(readStoredTheme(null)).toBe('slate')
    expect(earlyBootTheme(broken)).toBeNull()
    expect(() => storeTheme(broken, 'jade')).not.toThrow()
  })
})

describe('theme attribute', () => {
  it('sets the key for a theme and removes it for slate', () => {
    const root = document.createElement('html')
    setThemeAttribute(root, 'ivory')
    expect(root.getAttribute('data-theme')).toBe('ivory')
    setThemeAttribute(root, 'slate')
    expect(root.hasAttribute('data-theme')).toBe(false)
  })
})

describe('the first frame before the mount', () => {
  // Whether a frame drawn before the app mounts already shows the theme the mount applies.
  it.each([
    [null, true],
    ['slate', true],
    ['forest', true],
    ['ocean', true],
    ['ivory', true],
    ['porcelain', true],
    ['amethyst', true],
    ['sunrise', false],
    ['jade', false],
    ['aurora', false],
    ['Ocean', true],
    ['nonsense', true],
  ])('stored %s: %s', (value, expected) => {
    expect(bootThemeIsFinal(stored(value))).toBe(expected)
  })

  it('is the default theme when the storage cannot be read', () => {
    expect(bootThemeIsFinal(broken)).toBe(true)
  })

  it('gives the window the page background of each theme, the default one for an unknown key', () => {
    expect(THEMES.map((t) => themeSurface(t.key))).toEqual(THEMES.map((t) => t.surface))
    expect(themeSurface('Ocean')).toBe('#0f1319')
  })
})
