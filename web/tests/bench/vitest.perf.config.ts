// Runs the page-side performance measurements (not part of `npm test`):
//   npx vitest run -c tests/bench/vitest.perf.config.ts
import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    root: new URL('../..', import.meta.url).pathname,
    include: ['tests/bench/**/*.perf.ts'],
    environment: 'node',
    testTimeout: 120_000,
  },
})
