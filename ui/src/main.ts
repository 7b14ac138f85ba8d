import { createApp } from 'vue'
import App from './App.vue'
import { initBridge } from './bridge'
import { earlyBootTheme, pageStorage, setThemeAttribute } from './lib/themes'
import './styles/themes.css'
import './styles/base.css'
import './styles/ocr.css'

// A few stored themes are applied before the page mounts; the rest follow at mount.
const early = earlyBootTheme(pageStorage())
if (early) setThemeAttribute(document.documentElement, early)

void initBridge()
createApp(App).mount('#app')
