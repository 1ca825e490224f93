import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { BridgeEvent, NativeBridge } from './bridge'
import { BRIDGE_UNAVAILABLE, emit, emitTo, errorText, invoke, listen, windowLabel } from './bridge'

interface PendingCall {
  cmd: string
  args: unknown
  resolve: (value: unknown) => void
  reject: (reason: unknown) => void
}

// Behaves like the injected global: calls stay pending until the test
// settles them, events reach only handlers still registered.
class FakeBridge implements NativeBridge {
  readonly label = 'login'
  calls: PendingCall[] = []
  emitted: unknown[][] = []
  unlistenCalls = 0
  private handlers = new Map<string, Map<number, (e: BridgeEvent) => void>>()
  private nextId = 1

  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    return new Promise((resolve, reject) => this.calls.push({ cmd, args, resolve, reject }))
  }
  listen(event: string, handler: (e: BridgeEvent) => void): number {
    const set = this.handlers.get(event) ?? new Map()
    this.handlers.set(event, set)
    const id = this.nextId++
    set.set(id, handler)
    return id
  }
  unlisten(event: string, id: number): void {
    this.unlistenCalls++
    this.handlers.get(event)?.delete(id)
  }
  emit(event: string, payload?: unknown): Promise<unknown> {
    this.emitted.push(['all', event, payload])
    return Promise.resolve(null)
  }
  emitTo(label: string, event: string, payload?: unknown): Promise<unknown> {
    this.emitted.push([label, event, payload])
    return Promise.resolve(null)
  }
  deliver(event: string, payload: unknown): void {
    for (const h of [...(this.handlers.get(event)?.values() ?? [])]) h({ event, payload })
  }
}

let fake: FakeBridge

beforeEach(() => {
  fake = new FakeBridge()
  globalThis.__mabrint__ = fake
})

afterEach(() => {
  delete globalThis.__mabrint__
})

describe('invoke', () => {
  it('sends the command with an empty object when no arguments are given', () => {
    void invoke('check_db_ready')
    void invoke('show_window', { label: 'login' })
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['check_db_ready', {}],
      ['show_window', { label: 'login' }],
    ])
  })

  it.each([
    ['false', false],
    ['zero', 0],
    ['null', null],
    ['an empty text', ''],
    ['an object', { records: [], total: 0 }],
  ])('resolves with the reply value when it is %s', async (_name, value) => {
    const pending = invoke('db_get', { key: 'k' })
    fake.calls[0]!.resolve(value)
    await expect(pending).resolves.toStrictEqual(value)
  })

  it('settles each call with its own reply when replies come out of order', async () => {
    const first = invoke('ws_request', { cluster: 1 })
    const second = invoke('ws_request', { cluster: 2 })
    fake.calls[1]!.resolve('two')
    fake.calls[0]!.resolve('one')
    await expect(Promise.all([first, second])).resolves.toEqual(['one', 'two'])
  })

  it.each([
    ['a text, unchanged', 'Cluster 3 not connected', 'Cluster 3 not connected'],
    ['an Error, as its message', new Error('请求超时'), '请求超时'],
    ['an object, as JSON text', { code: 1 }, '{"code":1}'],
    ['undefined, as text', undefined, 'undefined'],
  ])('rejects with %s', async (_name, reason, text) => {
    const pending = invoke('ws_request')
    fake.calls[0]!.reject(reason)
    await expect(pending).rejects.toBe(text)
  })

  it('rejects with a text when the global throws synchronously', async () => {
    fake.invoke = () => {
      throw new TypeError('postMessage failed')
    }
    await expect(invoke('check_db_ready')).rejects.toBe('postMessage failed')
  })

  it('rejects with a text when the page runs without the native side', async () => {
    delete globalThis.__mabrint__
    await expect(invoke('check_db_ready')).rejects.toBe(BRIDGE_UNAVAILABLE)
  })
})

describe('listen', () => {
  it('hands the handler the event name and payload until it is unlistened', async () => {
    const seen: BridgeEvent[] = []
    const stop = await listen('db-changed', (e) => seen.push(e))
    fake.deliver('db-changed', { key: 'accounts', action: 'set' })
    fake.deliver('db-ready', null)
    stop()
    fake.deliver('db-changed', { key: '*', action: 'clear' })
    expect(seen).toEqual([{ event: 'db-changed', payload: { key: 'accounts', action: 'set' } }])
  })

  it('removes only its own handler, and only once', async () => {
    const a: unknown[] = []
    const b: unknown[] = []
    const stopA = await listen('login', (e) => a.push(e.payload))
    await listen('login', (e) => b.push(e.payload))
    stopA()
    stopA()
    fake.deliver('login', 1)
    expect([a, b, fake.unlistenCalls]).toEqual([[], [1], 1])
  })

  it('rejects with a text when the page runs without the native side', async () => {
    delete globalThis.__mabrint__
    await expect(listen('db-ready', () => {})).rejects.toBe(BRIDGE_UNAVAILABLE)
  })
})

describe('emit and window label', () => {
  it('sends events to all windows or to one, with null for a missing payload', async () => {
    await emit('splash-hidden', {})
    await emit('logout')
    await emitTo('login', 'app-login', { type: 'loading', error: '' })
    expect(fake.emitted).toEqual([
      ['all', 'splash-hidden', {}],
      ['all', 'logout', null],
      ['login', 'app-login', { type: 'loading', error: '' }],
    ])
  })

  it('reads the label of the current window', () => {
    expect(windowLabel()).toBe('login')
    delete globalThis.__mabrint__
    expect(() => windowLabel()).toThrow(BRIDGE_UNAVAILABLE)
  })

  it('turns a cyclic rejection value into text without throwing', () => {
    const cyclic: Record<string, unknown> = {}
    cyclic.self = cyclic
    expect(errorText(cyclic)).toBe('[object Object]')
  })
})
