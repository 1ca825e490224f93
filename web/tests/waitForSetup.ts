// Conditions that tests wait for come after mounts, grid events and lazy
// screens, which take seconds on a loaded or two-core machine: the runner's
// 1 s default failed tests that were only waiting for a core.
import { vi } from 'vitest'

const waitFor = vi.waitFor
vi.waitFor = ((callback, options) =>
  waitFor(callback, typeof options === 'number' ? options : { timeout: 20_000, ...options })) as typeof vi.waitFor
