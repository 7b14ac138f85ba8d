import { createApp } from 'vue'
import App from './App.vue'
import { initBridge } from './bridge'

// Loaded by boot.ts once index.html's copy of the header is on the screen;
// building the app replaces that copy with the same header.
void initBridge()
createApp(App).mount('#app')
