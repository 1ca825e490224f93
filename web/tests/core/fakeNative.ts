// A stand-in for the native global: commands answered by per-test handlers,
// a key-value store, an in-memory file tree for the fs plug-in, and events
// delivered to this page's listeners.
import type { BridgeEvent, InvokeArgs, NativeBridge } from '../../src/core/bridge'

export type Handler = (args: InvokeArgs) => unknown

export interface Call {
  cmd: string
  args: InvokeArgs
}

export class FakeNative implements NativeBridge {
  label = 'main'
  calls: Call[] = []
  handlers: Record<string, Handler> = {}
  kv = new Map<string, unknown>()
  files = new Map<string, string>()
  binaryFiles = new Map<string, number[]>()
  dirs = new Set<string>()
  emitted: [string, unknown][] = []
  failFs = false
  private listeners = new Map<string, Map<number, (e: BridgeEvent) => void>>()
  private nextId = 1

  constructor() {
    this.installDefaults()
  }

  invoke(cmd: string, args: InvokeArgs = {}): Promise<unknown> {
    // Arguments travel as JSON: undefined members vanish as they would.
    const wire = JSON.parse(JSON.stringify(args ?? {})) as InvokeArgs
    this.calls.push({ cmd, args: wire })
    const handler = this.handlers[cmd]
    if (!handler) return Promise.reject(`Command ${cmd} not found`)
    try {
      return Promise.resolve(handler(wire))
    } catch (error) {
      return Promise.reject(error)
    }
  }

  listen(event: string, handler: (e: BridgeEvent) => void): number {
    const set = this.listeners.get(event) ?? new Map()
    this.listeners.set(event, set)
    const id = this.nextId++
    set.set(id, handler)
    return id
  }

  unlisten(event: string, id: number): void {
    this.listeners.get(event)?.delete(id)
  }

  emit(event: string, payload?: unknown): Promise<unknown> {
    this.emitted.push([event, payload ?? null])
    this.deliver(event, payload ?? null)
    return Promise.resolve(null)
  }

  emitTo(_label: string, event: string, payload?: unknown): Promise<unknown> {
    return this.emit(event, payload)
  }

  deliver(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event)?.values() ?? [])]) handler({ event, payload })
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0
  }

  callsOf(cmd: string): InvokeArgs[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args)
  }

  eventsOf(event: string): unknown[] {
    return this.emitted.filter(([e]) => e === event).map(([, p]) => p)
  }

  private installDefaults(): void {
    this.handlers.db_get = ({ key }) => (this.kv.has(key as string) ? this.kv.get(key as string) : null)
    this.handlers.db_set = ({ key, value }) => {
      this.kv.set(key as string, value)
      this.deliver('db-changed', { key, action: 'set' })
      return null
    }
    this.handlers['plugin:fs|write_text_file'] = ({ path, data, options }) => {
      if (this.failFs) throw 'failed to open file: No space left on device'
      const p = path as string
      const dir = p.slice(0, p.lastIndexOf('/'))
      if (!this.dirs.has(dir)) throw `failed to open file at path: ${p}: No such file or directory`
      const append = (options as { append?: boolean })?.append === true
      this.files.set(p, (append ? (this.files.get(p) ?? '') : '') + (data as string))
      return null
    }
    this.handlers['plugin:fs|write_file'] = ({ path, data, options }) => {
      if (this.failFs) throw 'failed to open file: No space left on device'
      const p = path as string
      const append = (options as { append?: boolean })?.append === true
      const before = append ? (this.binaryFiles.get(p) ?? []) : []
      this.binaryFiles.set(p, before.length ? before.concat(data as number[]) : (data as number[]))
      return null
    }
    this.handlers['plugin:fs|mkdir'] = ({ path }) => {
      if (this.failFs) throw 'failed to create directory: Permission denied'
      const parts = (path as string).split('/')
      for (let i = 1; i <= parts.length; i++) this.dirs.add(parts.slice(0, i).join('/'))
      return null
    }
    this.handlers['plugin:fs|read_dir'] = ({ path }) => {
      const p = path as string
      if (!this.dirs.has(p)) throw `failed to read directory at path: ${p}: No such file or directory`
      const names = new Map<string, boolean>()
      for (const d of this.dirs) if (d.startsWith(p + '/') && !d.slice(p.length + 1).includes('/')) names.set(d.slice(p.length + 1), true)
      for (const f of this.files.keys()) if (f.startsWith(p + '/') && !f.slice(p.length + 1).includes('/')) names.set(f.slice(p.length + 1), false)
      return [...names].map(([name, isDirectory]) => ({ name, isDirectory, isFile: !isDirectory, isSymlink: false }))
    }
    this.handlers['plugin:fs|remove'] = ({ path }) => {
      const p = path as string
      if (!this.dirs.has(p) && !this.files.has(p)) throw `failed to remove path: ${p}: No such file or directory`
      for (const d of [...this.dirs]) if (d === p || d.startsWith(p + '/')) this.dirs.delete(d)
      for (const f of [...this.files.keys()]) if (f === p || f.startsWith(p + '/')) this.files.delete(f)
      return null
    }
  }
}

export function installFakeNative(): FakeNative {
  const fake = new FakeNative()
  globalThis.__mabrint__ = fake
  return fake
}

export function removeFakeNative(): void {
  delete globalThis.__mabrint__
}

/** Lets queued promise callbacks run (several rounds). */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve()
}
