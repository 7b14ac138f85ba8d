import { ref } from 'vue'
import { shell } from '../shell'
import { pageStorage, readStoredTheme, setThemeAttribute, storeTheme, themeSurface, windowThemeFor } from '../lib/themes'

export function useThemes() {
  const currentTheme = ref(readStoredTheme(pageStorage()))
  const themeMenuOpen = ref(false)

  function applyTheme(key: string): void {
    currentTheme.value = key
    setThemeAttribute(document.documentElement, key)
    // The page stays themed whatever the window does with its title bar.
    try {
      shell.setWindowTheme(windowThemeFor(key), themeSurface(key)).catch(() => {})
    } catch {
      // ignored
    }
    storeTheme(pageStorage(), key)
  }

  function pickTheme(key: string): void {
    applyTheme(key)
    themeMenuOpen.value = false
  }

  return { currentTheme, themeMenuOpen, applyTheme, pickTheme }
}
