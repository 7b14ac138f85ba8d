import { afterNextFrame } from './lib/first_frame'
import { bootThemeIsFinal, earlyBootTheme, pageStorage, setThemeAttribute } from './lib/themes'
import './styles/themes.css'
import './styles/base.css'

// The page's first script, kept small: the window draws nothing before the
// scripts of the document have run, and evaluating the whole app (about
// 190 KB) first kept the header index.html holds off the screen for 60-80 ms.

// A few stored themes are applied before the page mounts; the rest follow at mount.
const storage = pageStorage()
const early = earlyBootTheme(storage)
if (early) setThemeAttribute(document.documentElement, early)

// The app is loaded and built once the window has drawn that header. When
// the mount would change the theme, it is loaded at once, so the header is
// not on the screen in other colours for long.
const loadApp = () => import('./main')
if (bootThemeIsFinal(storage)) afterNextFrame(loadApp)
else void loadApp()
