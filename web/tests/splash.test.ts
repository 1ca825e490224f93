import { readFileSync } from 'node:fs'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// The splash page's inline script, run as the web view would run it, against
// a scripted bridge and fake timers.
const html = readFileSync(new URL('../splash.html', import.meta.url), 'utf8')
const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]!)

interface Call {
  cmd: string
  args: unknown
  at: number
}

class SplashBridge {
  label = 'splash'
  loginReady = false
  replyDelay = 0
  failing = new Set<string>()
  calls: Call[] = []
  emitted: { event: string; payload: unknown; at: number }[] = []
  handlers = new Map<string, () => void>()

  invoke(cmd: string, args: unknown = {}): Promise<unknown> {
    this.calls.push({ cmd, args, at: Date.now() })
    if (this.failing.has(cmd)) return Promise.reject(`${cmd} failed`)
    const value = cmd === 'check_login_ready' ? this.loginReady : null
    if (this.replyDelay === 0) return Promise.resolve(value)
    return new Promise((resolve) => setTimeout(() => resolve(value), this.replyDelay))
  }
  listen(event: string, handler: () => void): number {
    this.handlers.set(event, handler)
    return 1
  }
  emit(event: string, payload: unknown): Promise<unknown> {
    this.emitted.push({ event, payload, at: Date.now() })
    return Promise.resolve(null)
  }
  fire(event: string): void {
    this.handlers.get(event)?.()
  }
  times(cmd: string): number[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.at)
  }
}

const START = 1_000_000
let bridge: SplashBridge
let logs: unknown[][]

function runSplash(devicePixelRatio?: number): void {
  const log = (...args: unknown[]) => logs.push(args)
  new Function('window', 'console', scripts[0]!)({ __mabrint__: bridge, devicePixelRatio }, { log, error: log })
}

beforeEach(() => {
  vi.useFakeTimers({ now: START })
  bridge = new SplashBridge()
  logs = []
})

afterEach(() => {
  vi.useRealTimers()
})

describe('splash page', () => {
  it('has exactly one inline script', () => {
    expect(scripts).toHaveLength(1)
  })

  it.each([
    [2, 2],
    [0, 1],
    [undefined, 1],
  ])('sizes itself with ratio %s as %s, then shows itself', async (ratio, expected) => {
    runSplash(ratio)
    await vi.advanceTimersByTimeAsync(0)
    expect(bridge.calls.slice(0, 2).map((c) => [c.cmd, c.args])).toEqual([
      ['set_window_size_and_zoom', { label: 'splash', ratio: expected }],
      ['show_window', { label: 'splash' }],
    ])
  })

  it('stays up 1,500 ms plus 200 ms when login-ready comes early', async () => {
    runSplash(1)
    await vi.advanceTimersByTimeAsync(100)
    bridge.fire('login-ready')
    await vi.advanceTimersByTimeAsync(5_000)
    expect(bridge.times('hide_window')).toEqual([START + 1_700])
    expect(bridge.emitted).toEqual([{ event: 'splash-hidden', payload: {}, at: START + 1_700 }])
  })

  it('hides once when both the event and the poll report readiness', async () => {
    bridge.replyDelay = 50
    runSplash(1)
    await vi.advanceTimersByTimeAsync(300)
    bridge.loginReady = true
    // the poll of this tick is still waiting for its answer when the event comes
    await vi.advanceTimersByTimeAsync(220)
    bridge.fire('login-ready')
    await vi.advanceTimersByTimeAsync(5_000)
    expect(bridge.times('hide_window')).toHaveLength(1)
    expect(bridge.emitted).toHaveLength(1)
    // the poll stops once hiding has started
    expect(bridge.times('check_login_ready').every((t) => t <= START + 600)).toBe(true)
  })

  it('hides 200 ms after a late readiness found by polling', async () => {
    runSplash(1)
    await vi.advanceTimersByTimeAsync(3_000)
    bridge.loginReady = true
    await vi.advanceTimersByTimeAsync(2_000)
    expect(bridge.times('hide_window')).toEqual([START + 3_400])
    expect(logs).toContainEqual(['[Splash] login ready detected via polling'])
  })

  it('keeps the minimum display time when show_window fails', async () => {
    bridge.failing.add('show_window')
    bridge.loginReady = true
    runSplash(1)
    await vi.advanceTimersByTimeAsync(5_000)
    expect(logs).toContainEqual(['[Splash] Failed to init window:', 'show_window failed'])
    expect(bridge.times('hide_window')).toEqual([START + 1_700])
    expect(bridge.emitted).toHaveLength(1)
  })

  it('does not announce splash-hidden when hiding fails, and keeps polling while never ready', async () => {
    bridge.failing.add('hide_window')
    runSplash(1)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(bridge.times('check_login_ready').length).toBeGreaterThanOrEqual(49)
    bridge.fire('login-ready')
    await vi.advanceTimersByTimeAsync(1_000)
    expect(bridge.emitted).toEqual([])
    expect(logs).toContainEqual(['[Splash] Failed to hide:', 'hide_window failed'])
  })
})
