// Set up for every test file.
import { afterAll, vi } from 'vitest'

// Conditions that tests wait for come after mounts, grid events and lazy
// screens, which take seconds on a loaded or two-core machine: the runner's
// 1 s default failed tests that were only waiting for a core.
const waitFor = vi.waitFor
vi.waitFor = ((callback, options) =>
  waitFor(callback, typeof options === 'number' ? options : { timeout: 20_000, ...options })) as typeof vi.waitFor

// Messages and notices live outside the mounted app and close on their own
// timers: closed after the file's page is gone, their fade asks for an
// animation frame that no longer exists (an unhandled error of the run).
afterAll(async () => {
  if (typeof document === 'undefined') return
  // a file may mock the kit: close what it has
  const { ElMessage, ElNotification } = await import('element-plus')
  ElMessage?.closeAll?.()
  ElNotification?.closeAll?.()
  await new Promise((resolve) => setTimeout(resolve, 50))
})
