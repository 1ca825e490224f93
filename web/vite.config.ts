/// <reference types="vitest/config" />
import { resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const root = fileURLToPath(new URL('.', import.meta.url))

export default defineConfig({
  plugins: [vue()],
  // The native side serves dist/ from the root of its own page origin.
  base: '/',
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every file ends up in the executable; inlined data URLs would dodge
    // the script hashes of the content-security policy.
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        index: resolve(root, 'index.html'),
        splash: resolve(root, 'splash.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'node',
    // Mounting the UI kit's components and the grid takes seconds on a loaded
    // or two-core machine; 5 s failed tests that were only waiting for a core.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    setupFiles: ['tests/testSetup.ts'],
    include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
  },
})
