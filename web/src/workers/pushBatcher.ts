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
  // `prewrite`: ms between writes of what came since the last one, while a
  // batch is open (0: none, the batch is written when it is sent)
  | { type: 'config'; config?: { interval?: number; prewrite?: number } }
  // Pull the link's events from the program's feed at `url` from now on;
  // pushes of the `forward` commands go on to the page with the other events,
  // through `port` (FeedPortMessage), read by the page as they come.
  | { type: 'feed'; url: string; forward: string[]; port: MessagePort }
  // Benchmarks: report each unmerged push the feed brings (FeedPortMessage 'tap').
  | { type: 'tap'; on: boolean }

export interface BatchResult {
  cmd: string
  items: Item[]
}

export type WorkerOutbound =
  // Leading parts of a large batch; its last part is the 'batch' message.
  // `stored`: every item in it came before in a 'prewrite' (for delivery only).
  | { type: 'batch-part'; results: BatchResult[]; stored?: boolean }
  | {
      type: 'batch'
      results: BatchResult[]
      clusterSeqs: { orderSeqs: Record<string, number>; dealSeqs: Record<string, number> }
      stored?: boolean
    }
  // What came since the last prewrite, as it stands, to be written at once;
  // delivered with the batch. The batch's sequences cover it.
  | { type: 'prewrite'; results: BatchResult[] }
  | { type: 'flush-done' }

export type FeedPortMessage =
  // Link events from the feed that the page handles itself, in their order.
  | { type: 'link-events'; events: [string, unknown][] }
  // The feed cannot be read: the page closes it and takes the events from `next` on again.
  | { type: 'feed-failed'; reason: string; next: number }
  // Tapped pushes: [ms since the epoch taken, cmd, cluster, id, orderSeq] each.
  | { type: 'tap'; pushes: TappedPush[] }

export type TappedPush = [number, string, number | null, unknown, unknown]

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
  private prewrite = 0
  private prewriteTimer: unknown = null
  // Items changed since the last prewrite: keys per command, and how many of
  // its unkeyed items were written already.
  private dirty = new Map<string, Set<string>>()
  private unkeyedWritten = new Map<string, number>()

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
        const prewrite = message.config?.prewrite
        if (typeof prewrite === 'number' && prewrite >= 0) this.prewrite = prewrite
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
      if (this.prewrite > 0) {
        const keys = this.dirty.get(cmd) ?? new Set<string>()
        keys.add(key)
        this.dirty.set(cmd, keys)
      }
    } else {
      entry.unkeyed.push(item)
    }
    if (this.prewrite > 0 && this.prewriteTimer === null && this.interval > this.prewrite) {
      this.prewriteTimer = this.timers.setTimeout(() => {
        this.prewriteTimer = null
        this.sendPrewrite()
      }, this.prewrite)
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

  /** Whether any of the open batch went out in a prewrite. */
  private prewritten = false

  private sendPrewrite(): void {
    const results: BatchResult[] = []
    for (const [cmd, entry] of this.commands) {
      const keys = this.dirty.get(cmd)
      const items: Item[] = keys ? [...keys].map((key) => entry.keyed.get(key)!) : []
      items.push(...entry.unkeyed.slice(this.unkeyedWritten.get(cmd) ?? 0))
      this.unkeyedWritten.set(cmd, entry.unkeyed.length)
      if (items.length > 0) results.push({ cmd, items })
    }
    this.dirty = new Map()
    if (results.length === 0) return
    this.prewritten = true
    // One message, whatever its size: bounded by what comes in one interval,
    // and written as one task, its slices side by side.
    this.post({ type: 'prewrite', results })
  }

  private sendBatch(): void {
    if (this.prewriteTimer !== null) this.timers.clearTimeout(this.prewriteTimer)
    this.prewriteTimer = null
    // What came since the last prewrite goes the same way: the batch itself is then delivered only.
    if (this.prewritten) this.sendPrewrite()
    const stored = this.prewritten ? { stored: true } : {}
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
      for (const part of parts) this.post({ type: 'batch-part', results: part, ...stored })
      this.post({
        type: 'batch',
        results: last,
        clusterSeqs: { orderSeqs: Object.fromEntries(this.orderSeqs), dealSeqs: Object.fromEntries(this.dealSeqs) },
        ...stored,
      })
    }
    this.drop()
  }

  private drop(): void {
    this.dirty = new Map()
    this.unkeyedWritten = new Map()
    this.prewritten = false
    this.commands = new Map()
    this.keyedOrder = []
    this.orderSeqs = new Map()
    this.dealSeqs = new Map()
  }

  private stopTimer(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer)
    this.timer = null
    if (this.prewriteTimer !== null) this.timers.clearTimeout(this.prewriteTimer)
    this.prewriteTimer = null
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
