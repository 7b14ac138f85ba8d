// The nine colour themes; every colour of the page comes from the theme's
// custom properties (styles/themes.css), so a theme is only a key here.

export interface ThemeInfo {
  key: string
  label: string
  note: string
  light: boolean
  surface: string
  // Swatch blocks: the accent, a lighter accent and a third shade of the hue.
  swatch: [string, string, string]
}

export const THEMES: readonly ThemeInfo[] = [
  { key: 'slate', label: '玄铁夜蓝', note: '冷灰蓝底 · 默认主题', light: false, surface: '#0f1319', swatch: ['#2f9ab7', '#46b6d2', '#526277'] },
  { key: 'forest', label: '深林秘境', note: '夜绿底色 · 翡翠强调', light: false, surface: '#070c09', swatch: ['#4fb576', '#72cf95', '#3f5c4a'] },
  { key: 'ocean', label: '沧海夜明', note: '午夜藏蓝 · 冰蓝流光', light: false, surface: '#070b13', swatch: ['#4ba3e0', '#79c0f0', '#3b5472'] },
  { key: 'ivory', label: '鎏金雅白', note: '象牙暖白 · 青铜鎏金', light: true, surface: '#f4f1e9', swatch: ['#a67c2e', '#c9a45a', '#7a6a4c'] },
  { key: 'porcelain', label: '青花瓷韵', note: '瓷白清雅 · 钴蓝点睛', light: true, surface: '#f2f4f8', swatch: ['#2f5fa8', '#5b87cc', '#4c5d7a'] },
  { key: 'amethyst', label: '烟紫琉璃', note: '淡紫雾感 · 紫晶华贵', light: true, surface: '#f4f1f6', swatch: ['#7a4fa8', '#9d78c8', '#6a5a7c'] },
  { key: 'sunrise', label: '晨曦暖橙', note: '朝霞初升 · 暖阳和煦', light: true, surface: '#f7f3ef', swatch: ['#c47a3a', '#e09a5c', '#7c6450'] },
  { key: 'jade', label: '墨玉深黛', note: '深邃墨绿 · 玉石温润', light: false, surface: '#1a2421', swatch: ['#4da87a', '#6fc79a', '#3e5a4e'] },
  { key: 'aurora', label: '极光薄荷', note: '清透冰蓝 · 极光空灵', light: true, surface: '#f0f8f8', swatch: ['#2aa8a8', '#56c8c4', '#4a6e6e'] },
]

export const DEFAULT_THEME = 'slate'
export const THEME_STORAGE_KEY = 'app-theme'

// Applied by the boot script before the page mounts; the other themes wait
// for the mount.
export const EARLY_THEMES: readonly string[] = ['forest', 'ocean', 'ivory', 'porcelain', 'amethyst']

export function isThemeKey(value: unknown): value is string {
  return typeof value === 'string' && THEMES.some((t) => t.key === value)
}

export function windowThemeFor(key: string): 'light' | 'dark' {
  return THEMES.find((t) => t.key === key)?.light ? 'light' : 'dark'
}

// The page's background colour under the theme (the default theme's for an unknown key).
export function themeSurface(key: string): string {
  return (THEMES.find((t) => t.key === key) ?? THEMES[0]).surface
}

type ReadableStorage = Pick<Storage, 'getItem'>
type WritableStorage = Pick<Storage, 'setItem'>

function readRaw(storage: ReadableStorage | null | undefined): string | null {
  try {
    return storage ? storage.getItem(THEME_STORAGE_KEY) : null
  } catch {
    return null
  }
}

// The stored key; missing, unknown (letter case counts) or unreadable gives slate.
export function readStoredTheme(storage: ReadableStorage | null | undefined): string {
  const raw = readRaw(storage)
  return isThemeKey(raw) ? raw : DEFAULT_THEME
}

// The theme the boot script applies before mount, or null for none.
export function earlyBootTheme(storage: ReadableStorage | null | undefined): string | null {
  const raw = readRaw(storage)
  return raw !== null && EARLY_THEMES.includes(raw) ? raw : null
}

// True when the theme the boot script applies (or the default) is the one
// the mount applies, so a frame drawn before the mount shows the right colours.
export function bootThemeIsFinal(storage: ReadableStorage | null | undefined): boolean {
  return (earlyBootTheme(storage) ?? DEFAULT_THEME) === readStoredTheme(storage)
}

export function setThemeAttribute(root: HTMLElement, key: string): void {
  if (key === DEFAULT_THEME) root.removeAttribute('data-theme')
  else root.setAttribute('data-theme', key)
}

export function storeTheme(storage: WritableStorage | null | undefined, key: string): void {
  try {
    storage?.setItem(THEME_STORAGE_KEY, key)
  } catch {
    // A storage that cannot be written leaves the page themed anyway.
  }
}

// localStorage itself can throw when the web view forbids storage.
export function pageStorage(): Storage | null {
  try {
    return window.localStorage
  } catch {
    return null
  }
}
