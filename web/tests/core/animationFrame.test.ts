// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { animationFrame } from '../../src/core/pushReceiver'

// A page as a minimized window makes it: no frames at all, visibility hidden.
function frames() {
  const pending = new Map<number, FrameRequestCallback>()
  let next = 1
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => (pending.set(next, cb), next++))
  vi.stubGlobal('cancelAnimationFrame', (id: number) => pending.delete(id))
  return {
    pending,
    draw: () => [...pending.entries()].forEach(([id, cb]) => (pending.delete(id), cb(0))),
  }
}
function setHidden(hidden: boolean) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') })
  document.dispatchEvent(new Event('visibilitychange'))
}
const tasksRun = () => new Promise((r) => setTimeout(r, 20))

describe('the next frame', () => {
  afterEach(() => {
    vi.unstubAllGlobals()
    setHidden(false)
  })

  it('runs once at a frame while shown, and once as a task while hidden or once hidden, cancelled either way', async () => {
    const { pending, draw } = frames()
    const fn = vi.fn()
    animationFrame(fn)
    draw()
    setHidden(true)
    draw()
    expect(fn).toHaveBeenCalledTimes(1)
    // hidden: no frame comes, and the wait does not either
    animationFrame(fn)
    expect(pending.size).toBe(0)
    await tasksRun()
    expect(fn).toHaveBeenCalledTimes(2)
    // waiting for a frame when the window is minimized
    setHidden(false)
    animationFrame(fn)
    setHidden(true)
    await tasksRun()
    draw()
    expect(fn).toHaveBeenCalledTimes(3)
    // cancelled: never, shown or hidden
    animationFrame(fn)()
    setHidden(false)
    const cancel = animationFrame(fn)
    setHidden(true)
    cancel()
    await tasksRun()
    draw()
    expect(fn).toHaveBeenCalledTimes(3)
  })
})
