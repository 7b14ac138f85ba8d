/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The program embeds dist/ and serves it from tavro://app/, keyed by request
// path, so the build must stay one HTML, one script and one style sheet.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  publicDir: false,
  build: {
    target: 'es2020',
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 1024,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    // The limits only stop a test that hangs; on a loaded machine a test
    // that takes milliseconds alone may take seconds (the default is 5 s).
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
})
