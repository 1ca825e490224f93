// The push worker's state: unmerged pushes collected for one interval, items
// with an id collapsed per cluster and id, the highest order and deal
// sequence numbers per cluster. Pure logic; receive-worker.ts wires it to the
// worker's message port.

export const DEFAULT_BATCH_INTERVAL_MS = 500
// A batch of more items goes to the page as several messages: taking in one
// message of thousands of items would hold the page's thread too long.
export const BATCH_PART_ITEMS = 1000

export type Item = Record<string, unknown>

export type WorkerInbound =
  | { type: 'data'; cmd: string; data: Item; cluster?: number | null }
  | { type: 'data-list'; list: { cmd: string; data: Item; cluster?: number | null }[] }
  | { type: 'flush' }
  | { type: 'reset' }
  | { type: 'config'; config?: { interval?: number } }

export interface BatchResult {
  cmd: string
  items: Item[]
}

export type WorkerOutbound =
  // Leading parts of a large batch; its last part is the 'batch' message.
  | { type: 'batch-part'; results: BatchResult[] }
  | {
      type: 'batch'
      results: BatchResult[]
      clusterSeqs: { orderSeqs: Record<string, number>; dealSeqs: Record<string, number> }
    }
  | { type: 'flush-done' }

interface CommandItems {
  keyed: Map<string, Item>
  unkeyed: Item[]
}

export interface TimerApi {
  setTimeout(fn: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

const defaultTimers: TimerApi = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
}

function seqNumber(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : NaN
  return Number.isFinite(n) ? n : 0
}

export class PushBatcher {
  private commands = new Map<string, CommandItems>()
  private keyedOrder: string[] = []
  private orderSeqs = new Map<string, number>()
  private dealSeqs = new Map<string, number>()
  private timer: unknown = null
  private interval = DEFAULT_BATCH_INTERVAL_MS

  constructor(
    private readonly post: (message: WorkerOutbound) => void,
    private readonly timers: TimerApi = defaultTimers,
  ) {}

  handle(message: WorkerInbound): void {
    switch (message?.type) {
      case 'data':
        this.add(message.cmd, message.data, message.cluster)
        break
      case 'data-list':
        for (const entry of message.list) this.add(entry.cmd, entry.data, entry.cluster)
        break
      case 'flush':
        this.stopTimer()
        this.sendBatch()
        this.post({ type: 'flush-done' })
        break
      case 'reset':
        this.stopTimer()
        this.drop()
        break
      case 'config': {
        const interval = message.config?.interval
        if (typeof interval === 'number' && interval >= 0) this.interval = interval
        break
      }
    }
  }

  private add(cmd: string, data: Item, cluster: number | null | undefined): void {
    const item = data && typeof data === 'object' ? data : {}
    if (cluster !== null && cluster !== undefined) {
      this.raise(this.orderSeqs, String(cluster), seqNumber(item.orderSeq))
      this.raise(this.dealSeqs, String(cluster), seqNumber(item.dealSeq))
    }
    let entry = this.commands.get(cmd)
    if (!entry) {
      entry = { keyed: new Map(), unkeyed: [] }
      this.commands.set(cmd, entry)
    }
    if (item.id !== undefined && item.id !== null) {
      if (entry.keyed.size === 0 && !this.keyedOrder.includes(cmd)) this.keyedOrder.push(cmd)
      const key = `${cluster ?? ''}:${String(item.id)}`
      const old = entry.keyed.get(key)
      entry.keyed.set(key, old ? { ...old, ...item } : { ...item })
    } else {
      entry.unkeyed.push(item)
    }
    if (this.timer === null) {
      this.timer = this.timers.setTimeout(() => {
        this.timer = null
        this.sendBatch()
      }, this.interval)
    }
  }

  private raise(map: Map<string, number>, cluster: string, value: number): void {
    if (value !== 0 && value > (map.get(cluster) ?? 0)) map.set(cluster, value)
  }

  private sendBatch(): void {
    const results: BatchResult[] = []
    for (const cmd of this.keyedOrder) {
      const entry = this.commands.get(cmd)
      if (!entry) continue
      results.push({ cmd, items: [...entry.keyed.values(), ...entry.unkeyed] })
    }
    for (const [cmd, entry] of this.commands) {
      if (entry.keyed.size === 0 && entry.unkeyed.length > 0) results.push({ cmd, items: entry.unkeyed })
    }
    const hasSeqs = this.orderSeqs.size > 0 || this.dealSeqs.size > 0
    if (results.length > 0 || hasSeqs) {
      const parts = splitResults(results, BATCH_PART_ITEMS)
      const last = parts.pop() ?? []
      for (const part of parts) this.post({ type: 'batch-part', results: part })
      this.post({
        type: 'batch',
        results: last,
        clusterSeqs: { orderSeqs: Object.fromEntries(this.orderSeqs), dealSeqs: Object.fromEntries(this.dealSeqs) },
      })
    }
    this.drop()
  }

  private drop(): void {
    this.commands = new Map()
    this.keyedOrder = []
    this.orderSeqs = new Map()
    this.dealSeqs = new Map()
  }

  private stopTimer(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer)
    this.timer = null
  }
}

/** Cuts results into parts of at most `size` items, keeping their order. */
export function splitResults(results: BatchResult[], size: number): BatchResult[][] {
  const parts: BatchResult[][] = []
  let part: BatchResult[] = []
  let room = size
  for (const { cmd, items } of results) {
    for (let i = 0; i < items.length; ) {
      if (room === 0) {
        parts.push(part)
        part = []
        room = size
      }
      const take = items.slice(i, i + room)
      part.push({ cmd, items: take })
      room -= take.length
      i += take.length
    }
  }
  if (part.length > 0) parts.push(part)
  return parts
}
