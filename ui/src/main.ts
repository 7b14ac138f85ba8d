import { createApp } from 'vue'
import App from './App.vue'
import { initBridge } from './bridge'
import { afterNextFrame } from './lib/first_frame'
import { bootThemeIsFinal, earlyBootTheme, pageStorage, setThemeAttribute } from './lib/themes'
import './styles/themes.css'
import './styles/base.css'

// A few stored themes are applied before the page mounts; the rest follow at mount.
const storage = pageStorage()
const early = earlyBootTheme(storage)
if (early) setThemeAttribute(document.documentElement, early)

void initBridge()
// index.html holds the header as the app builds it, so the window shows it
// about 0.2 s before building the whole app is done. When the mount would
// change the theme, the app is built at once: the header never shows in
// other colours first.
const mount = () => createApp(App).mount('#app')
if (bootThemeIsFinal(storage)) afterNextFrame(mount)
else mount()
