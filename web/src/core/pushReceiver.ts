// Unmerged pushes (orders, deals, cancel results, trade logs, unknown codes):
// batched by the push worker, written to the trade cache, then delivered to
// subscribers at the next animation frame.
import type { BatchResult, FeedPortMessage, Item, TappedPush, WorkerInbound, WorkerOutbound } from '../workers/pushBatcher'
import { CommandCode } from './protocol'
import {
  pushFeedClose,
  pushFeedOpen,
  tradeMergeRecords,
  tradeUpdateSequence,
  type TradeKey,
  type TradeSection,
} from './native'
import { markUpdates, timed } from './automationProbe'
import { StorageQueue, type StorageTask } from './storageQueue'
import { contextKey, type TradeCache } from './tradeCache'

export const STORAGE_INCOMPLETE = '交易推送数据未能写入数据库'
export const WORKER_FAILED = '推送处理线程出错'
export const WORKER_SILENT = '推送处理线程未响应'
const FALLBACK_INTERVAL_MS = 300
/** How long a flush waits for the worker's answer before it counts the worker as failed. */
export const FLUSH_ANSWER_LIMIT_MS = 5_000
/**
 * While a batch is open the worker hands what came in to be written every
 * this many ms: a burst's records are then in the cache as the batch is
 * delivered, not written after it.
 */
export const PREWRITE_MS = 100
/** How long one frame's deliveries may go on before the next part waits for the next frame. */
export const DELIVERY_BUDGET_MS = 8

/** Commands whose pushes are kept in the trade cache, and their sections. */
export const PERSISTENT_SECTIONS: Record<string, TradeSection> = {
  [CommandCode.PUSH_ORDER_UPDATE]: 'orders',
  [CommandCode.PUSH_ORDER_DEAL]: 'deals',
}

export interface WorkerLike {
  postMessage(message: WorkerInbound, transfer?: Transferable[]): void
  onmessage: ((event: { data: WorkerOutbound }) => void) | null
  onerror?: ((event: { message?: string }) => void) | null
  onmessageerror?: ((event: unknown) => void) | null
  terminate(): void
}

interface FlushWaiter {
  resolve: () => void
  reject: (reason: string) => void
}

export type DeliverFn = (cmd: string, items: Item[]) => void

export interface PushReceiverOptions {
  cache: TradeCache
  createWorker?: () => WorkerLike | null
  /** Runs a callback at the next animation frame; returns a cancel function. */
  nextFrame?: (fn: () => void) => () => void
  /** Runs a callback in a task of its own; returns a cancel function. */
  nextTask?: (fn: () => void) => () => void
  /** The clock a frame's delivery budget is measured by. */
  now?: () => number
  onStorageError?: (text: string) => void
  /**
   * The worker failed outside a flush: what it held is gone from this run and
   * must be asked for again.
   */
  onWorkerLost?: () => void
  /** The link events the push worker's feed hands on to the page, in their order. */
  onLinkEvents?: (events: [string, unknown][]) => void
  /** The program's side of the feed; null: the link's events come as page events. */
  feed?: FeedAccess | null
  /** Makes the channel the push worker hands the feed's events to the page through. */
  makeChannel?: () => { port1: FeedPort; port2: MessagePort }
}

/** The page's end of the push worker's feed channel. */
export interface FeedPort {
  onmessage: ((event: MessageEvent<FeedPortMessage>) => void) | null
  close(): void
}

/** Opening and closing the program's feed of link events, and where it is pulled. */
export interface FeedAccess {
  open(events: string[]): Promise<string>
  /** `taken`: the worker had the events below this number; they are not handed back. */
  close(token: string, taken?: number): Promise<unknown>
  url(token: string): string
}

/** Benchmarks: each unmerged push as it comes in, with when (ms since the epoch). */
export type PushTap = (pushes: TappedPush[]) => void

export const nativeFeed: FeedAccess = {
  open: pushFeedOpen,
  close: pushFeedClose,
  url: (token) => new URL(`/feed/${token}`, location.href).href,
}

export function createPushWorker(): WorkerLike | null {
  if (typeof Worker === 'undefined') return null
  try {
    return new Worker(new URL('../workers/receive-worker.ts', import.meta.url), {
      type: 'module',
    }) as unknown as WorkerLike
  } catch {
    return null
  }
}

const pageHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden'

// A task of its own at once: a hidden page runs its timers about once a second.
function soon(fn: () => void): () => void {
  const channel = new MessageChannel()
  let live = true
  channel.port1.onmessage = () => {
    channel.port1.close()
    if (live) fn()
  }
  channel.port2.postMessage(null)
  return () => {
    live = false
    channel.port1.close()
  }
}

/**
 * Runs `fn` at the next frame; in a hidden page (a minimized window), which
 * draws no frames until it shows again, as a task of its own instead, so that
 * what waits for a frame does not pile up meanwhile.
 */
export function animationFrame(fn: () => void): () => void {
  if (typeof requestAnimationFrame !== 'function') {
    const id = setTimeout(fn, 0)
    return () => clearTimeout(id)
  }
  if (pageHidden()) return soon(fn)
  let cancelSoon: (() => void) | null = null
  const done = () => document.removeEventListener('visibilitychange', hidden)
  const hidden = () => {
    if (!pageHidden()) return
    cancelAnimationFrame(id)
    done()
    cancelSoon = soon(fn)
  }
  const id = requestAnimationFrame(() => {
    done()
    fn()
  })
  document.addEventListener('visibilitychange', hidden)
  return () => {
    cancelAnimationFrame(id)
    done()
    cancelSoon?.()
  }
}

function seqValue(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : NaN
  return Number.isFinite(n) ? n : 0
}

type Seqs = { orderSeqs: Map<string, number>; dealSeqs: Map<string, number> }

/** A batch's highest number, kept below the first item that was not stored. */
function capped(value: number, unstored: number | undefined): number {
  return unstored === undefined ? value : Math.min(value, unstored - 1)
}

function withoutMarks(item: Item): Item {
  const { _cluster: _c, _account: _a, ...rest } = item
  return rest
}

const MERGE_SLICE = 500
// Slices of one batch's records on their way to the trade cache together. A
// reply can wait behind a whole burst of push events before it reaches the
// page, so one slice after another costs that wait once per slice.
export const MERGE_IN_FLIGHT = 4

/**
 * Runs the calls with at most `limit` of them on their way at once. On a
 * failure no further call starts; it rejects with the first failure once
 * every started call has settled, so nothing of this task lands after a
 * retry or a later task's writes.
 */
export async function runLimited(calls: (() => Promise<unknown>)[], limit: number): Promise<void> {
  let next = 0
  const failures: unknown[] = []
  const worker = async () => {
    while (next < calls.length && failures.length === 0) {
      const call = calls[next++]!
      try {
        await call()
      } catch (reason) {
        failures.push(reason)
      }
    }
  }
  await Promise.all(Array.from({ length: Math.min(limit, calls.length) }, worker))
  if (failures.length > 0) throw failures[0]
}

interface MergeSlice {
  cluster: number
  key: TradeKey
  section: TradeSection
  records: [string, Item][]
}

const sectionPrefix = (key: TradeKey, section: TradeSection) =>
  `${key.security}|${key.account}|${key.tradeDate}|${section}|`

/**
 * Whether a record is in more than one of the slices. The worker's batches
 * hold each record of a cluster once, so for them only clusters that share a
 * trade context's key can repeat one; looking every id up for the thousands
 * of records of a burst held the page's thread for 11–26 ms a batch.
 */
export function slicesRepeat(slices: MergeSlice[], onePerCluster: boolean): boolean {
  const clustersOf = new Map<string, Set<number>>()
  for (const { cluster, key, section } of slices) {
    const prefix = sectionPrefix(key, section)
    const clusters = clustersOf.get(prefix) ?? new Set<number>()
    clusters.add(cluster)
    clustersOf.set(prefix, clusters)
  }
  if (onePerCluster && [...clustersOf.values()].every((clusters) => clusters.size === 1)) return false
  const seen = new Set<string>()
  for (const { key, section, records } of slices) {
    const prefix = sectionPrefix(key, section)
    for (const [id] of records) {
      if (seen.has(prefix + id)) return true
      seen.add(prefix + id)
    }
  }
  return false
}

type Send = <T>(send: () => Promise<T>) => Promise<T>

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

/**
 * Sends in turns: each send is serialised and handed to the bridge in a
 * timer task of its own, the next one's timer set only once the one before
 * was handed over, so the page's other timers get their turn in between.
 * Three or four merges of 200 KB started together, or after answers that
 * came in one run, held the page's thread for 57–186 ms at a time in a
 * burst. Answers are not waited for: several sends stay on their way at once.
 */
export function sendInTurns(): Send {
  let turn: Promise<void> = Promise.resolve()
  return <T>(send: () => Promise<T>) => {
    const sent = turn.then(nextTask).then(() => ({ answer: send() }))
    turn = sent.then(
      () => undefined,
      () => undefined,
    )
    return sent.then(({ answer }) => answer)
  }
}

const sendNow: Send = (send) => send()

/**
 * One batch's merges. A merge is idempotent, so a retry after a failed slice
 * rewrites nothing wrongly. The slices go out side by side when no record is
 * in two of them, since the cache may answer them in any order; else one
 * after another.
 */
function mergeTask(slices: MergeSlice[], onePerCluster: boolean, send: () => Send): StorageTask {
  const repeats = slicesRepeat(slices, onePerCluster)
  const calls = slices.map(
    ({ key, section, records }) =>
      () =>
        send()(() => timed('merge sent to the trade cache', () => tradeMergeRecords(key, section, records))),
  )
  return () => runLimited(calls, repeats ? 1 : MERGE_IN_FLIGHT)
}

export class PushReceiver {
  private readonly queue = new StorageQueue()
  // The merges of a burst's batches; a flush before a close (a retry of
  // failed writes among it) sends at once.
  private readonly inTurns = sendInTurns()
  private readonly cache: TradeCache
  private readonly nextFrame: (fn: () => void) => () => void
  private readonly nextTask: (fn: () => void) => () => void
  private readonly now: () => number
  private readonly onStorageError: (text: string) => void
  private readonly onWorkerLost: () => void
  private readonly onLinkEvents: (events: [string, unknown][]) => void
  private readonly feed: FeedAccess | null
  private feedToken: string | null = null
  private feedPort: FeedPort | null = null
  private readonly makeChannel: () => { port1: FeedPort; port2: MessagePort }
  private tap: PushTap | null = null
  private worker: WorkerLike | null
  private deliver: DeliverFn | null = null
  private flushing = false
  private flushWaiters: FlushWaiter[] = []
  // Worker messages waiting for their animation frames; a later batch joins
  // them so subscribers see every batch, even while frames do not run.
  private pendingDeliveries: BatchResult[][] = []
  private cancelFrame: (() => void) | null = null
  // Without a worker: items buffered per command and the highest sequences.
  private buffer = new Map<string, Item[]>()
  private bufferSeqs = { orderSeqs: new Map<string, number>(), dealSeqs: new Map<string, number>() }
  private fallbackTimer: ReturnType<typeof setTimeout> | null = null
  private closed = false
  // Set once the worker failed: the records it held are missing from the
  // cache, so no later push may raise a stored number past them.
  private sequencesWithheld = false

  constructor(options: PushReceiverOptions) {
    this.cache = options.cache
    this.nextFrame = options.nextFrame ?? animationFrame
    this.nextTask = options.nextTask ?? soon
    this.now = options.now ?? (() => performance.now())
    this.onStorageError = options.onStorageError ?? ((text) => console.error('[push] storage failed:', text))
    this.onWorkerLost = options.onWorkerLost ?? (() => {})
    this.onLinkEvents = options.onLinkEvents ?? (() => {})
    this.feed = options.feed === undefined ? nativeFeed : options.feed
    this.makeChannel = options.makeChannel ?? (() => new MessageChannel())
    this.worker = (options.createWorker ?? createPushWorker)()
    if (this.worker) {
      this.worker.postMessage({ type: 'config', config: { prewrite: PREWRITE_MS } })
      this.worker.onmessage = (event) => this.received(event)
      this.worker.onerror = (event) => this.workerFailed(event?.message ? `${WORKER_FAILED}: ${event.message}` : WORKER_FAILED)
      this.worker.onmessageerror = () => this.workerFailed(`${WORKER_FAILED}: 消息无法读取`)
    }
  }

  /**
   * The worker broke (or stopped answering): waiting flushes fail with the
   * reason instead of waiting for ever, and later pushes take the way without
   * a worker. What the worker held is lost to this run, and its numbers were
   * never stored; the stored numbers stay where they are for the rest of the
   * run (later pushes are stored without raising them), so the next login's
   * sequence sync asks for the lost records again. Outside a flush, which only
   * comes before a close, they are asked for again at once.
   */
  private workerFailed(reason: string): void {
    const worker = this.worker
    if (!worker) return
    // what it handed over before it failed is the page's
    this.takeInbox(Infinity)
    this.worker = null
    // What the feed still holds comes back as page events, the way without a worker.
    this.closeFeed()
    this.sequencesWithheld = true
    worker.onmessage = null
    worker.onerror = null
    worker.onmessageerror = null
    try {
      worker.terminate()
    } catch {
      // already gone
    }
    // Pushes not yet handed to the worker are still here.
    for (const { cmd, data } of this.outgoing.splice(0)) this.buffered(cmd, data)
    this.writeHeldParts()
    this.onStorageError(reason)
    for (const waiter of this.flushWaiters.splice(0)) waiter.reject(reason)
    if (!this.flushing && !this.closed) this.onWorkerLost()
  }

  /**
   * From now on the push worker pulls the link's `events` from the program
   * itself: a burst of pushes no longer runs on the page's thread. The pushes
   * of the `forward` commands and every other event come back through
   * `onLinkEvents`. Without a feed (or when it fails) they come as page
   * events, as before.
   */
  async openFeed(events: string[], forward: string[], deliver: DeliverFn): Promise<void> {
    if (!this.worker || this.closed || !this.feed || this.feedToken !== null) return
    let token: string
    try {
      token = await this.feed.open(events)
    } catch (error) {
      console.warn('[push] the link events stay page events:', error)
      return
    }
    if (!this.worker || this.closed) {
      this.feed.close(token).catch(() => {})
      return
    }
    this.feedToken = token
    this.deliver = deliver
    const channel = this.makeChannel()
    this.feedPort = channel.port1
    channel.port1.onmessage = (event: MessageEvent<FeedPortMessage>) => this.fromFeed(event.data)
    // the pushes that came as page events go to the worker before the feed's
    this.sendOutgoing()
    this.worker.postMessage({ type: 'feed', url: this.feed.url(token), forward, port: channel.port2 }, [channel.port2])
  }

  /** Benchmarks: hands every unmerged push to `tap` as it comes in (null: no longer). */
  setTap(tap: PushTap | null): void {
    this.tap = tap
    this.worker?.postMessage({ type: 'tap', on: tap !== null })
  }

  get usesFeed(): boolean {
    return this.feedToken !== null
  }

  private fromFeed(message: FeedPortMessage): void {
    if (message?.type === 'link-events') {
      this.onLinkEvents(message.events)
    } else if (message?.type === 'tap') {
      this.tap?.(message.pushes)
    } else if (message?.type === 'feed-failed') {
      console.error('[push] the link events feed failed:', message.reason)
      this.closeFeed(message.next)
    }
  }

  private closeFeed(taken?: number): void {
    const token = this.feedToken
    this.feedToken = null
    this.feedPort?.close()
    this.feedPort = null
    if (token !== null && this.feed) {
      this.feed.close(token, taken).catch((error: unknown) => console.error('[push] closing the link events feed:', error))
    }
  }

  /** The automation probe's way into the worker, to test its failure end to end. */
  postToWorker(message: unknown): boolean {
    if (!this.worker) return false
    this.worker.postMessage(message as WorkerInbound)
    return true
  }

  get usesWorker(): boolean {
    return this.worker !== null
  }

  private outgoing: { cmd: string; data: Item; cluster: number | null }[] = []

  private sendOutgoing(): void {
    timed('pushes posted to the worker', () => this.postOutgoing())
  }

  private postOutgoing(): void {
    const list = this.outgoing
    this.outgoing = []
    if (list.length === 0 || !this.worker || this.closed) return
    if (list.length === 1) {
      const only = list[0]!
      this.worker.postMessage({ type: 'data', cmd: only.cmd, data: only.data, cluster: only.cluster })
    } else {
      this.worker.postMessage({ type: 'data-list', list })
    }
  }

  /** Hands on one unmerged push item (already marked with `_cluster`). */
  route(cmd: string, item: Item, deliver: DeliverFn): void {
    if (this.closed) return
    this.deliver = deliver
    const cluster = (item._cluster as number | null | undefined) ?? null
    this.tap?.([[performance.timeOrigin + performance.now(), cmd, cluster, item.id, item.orderSeq]])
    if (this.worker) {
      // One message per burst of events instead of one per push: each
      // message costs a structured clone and a task on both threads.
      this.outgoing.push({ cmd, data: item, cluster })
      if (this.outgoing.length === 1) queueMicrotask(() => this.sendOutgoing())
      return
    }
    this.buffered(cmd, item)
  }

  private buffered(cmd: string, item: Item): void {
    const cluster = (item._cluster as number | null | undefined) ?? null
    if (cluster !== null && !this.sequencesWithheld) {
      this.raise(this.bufferSeqs.orderSeqs, cluster, seqValue(item.orderSeq))
      this.raise(this.bufferSeqs.dealSeqs, cluster, seqValue(item.dealSeq))
    }
    const list = this.buffer.get(cmd) ?? []
    list.push(item)
    this.buffer.set(cmd, list)
    if (this.fallbackTimer === null) {
      this.fallbackTimer = setTimeout(() => {
        this.fallbackTimer = null
        this.nextFrame(() => this.drainBuffer(true))
      }, FALLBACK_INTERVAL_MS)
    }
  }

  /**
   * Settles once every record delivered to the subscribers so far has been
   * written (or its write has failed, which is reported as ever): a list that
   * reads the cache after this finds them. The leading parts of a batch still
   * open are written now, their sequences still wait for its last part. Null
   * when no write is on its way or waiting.
   */
  deliveredWritten(): Promise<void> | null {
    this.writeHeldParts()
    return this.queue.busy ? this.queue.idle() : null
  }

  /** Makes sure every push received so far is in the trade cache. */
  async flushToStorage(): Promise<void> {
    this.cancelDelivery()
    if (this.worker) {
      this.flushing = true
      this.takeInbox(Infinity)
      let timer: ReturnType<typeof setTimeout> | undefined
      try {
        const done = new Promise<void>((resolve, reject) => this.flushWaiters.push({ resolve, reject }))
        timer = setTimeout(() => this.workerFailed(WORKER_SILENT), FLUSH_ANSWER_LIMIT_MS)
        this.sendOutgoing() // pushes already received go before the flush
        this.worker.postMessage({ type: 'flush' })
        let workerFailure: string | null = null
        try {
          await done
        } catch (reason) {
          workerFailure = String(reason)
        } finally {
          clearTimeout(timer)
        }
        // What the worker handed over before it failed is still written, and
        // so are the pushes it never got.
        if (workerFailure !== null) this.drainNow()
        await this.settleStorage()
        if (workerFailure !== null) throw workerFailure
      } finally {
        this.flushing = false
      }
      return
    }
    this.drainNow()
    await this.settleStorage()
  }

  reset(): void {
    // what the worker handed over first is written with what is held
    this.takeInbox(Infinity)
    this.closed = true
    this.deliver = null
    this.cancelDelivery()
    if (this.fallbackTimer !== null) clearTimeout(this.fallbackTimer)
    this.fallbackTimer = null
    this.buffer.clear()
    this.bufferSeqs.orderSeqs.clear()
    this.bufferSeqs.dealSeqs.clear()
    this.partCaps = { orderSeqs: new Map(), dealSeqs: new Map() }
    this.writeHeldParts()
    this.outgoing = []
    this.closeFeed()
    if (this.worker) {
      this.worker.postMessage({ type: 'reset' })
      this.worker.onmessage = null
      this.worker.onerror = null
      this.worker.onmessageerror = null
      this.worker.terminate()
      this.worker = null
    }
    for (const waiter of this.flushWaiters.splice(0)) waiter.resolve()
  }

  private async settleStorage(): Promise<void> {
    await this.queue.idle()
    await this.queue.retry()
    if (this.queue.hasKept) throw this.queue.lastFailure || STORAGE_INCOMPLETE
  }

  // The worker's messages are taken one a task: the parts of a large batch
  // come in together, and taken in one go they held the page's thread 20–40
  // ms on top of the frame they came with, a burst's longest tasks. While
  // flushing (before a close), at a reset and when the worker fails, those
  // waiting are taken at once, in order.
  private readonly inbox: { data: WorkerOutbound }[] = []
  private inboxTaskSet = false

  private received(event: { data: WorkerOutbound }): void {
    this.inbox.push(event)
    if (this.flushing) this.takeInbox(Infinity)
    else this.inboxLater()
  }

  private inboxLater(): void {
    if (this.inboxTaskSet || this.inbox.length === 0) return
    this.inboxTaskSet = true
    this.nextTask(() => {
      this.inboxTaskSet = false
      this.takeInbox(1)
      this.inboxLater()
    })
  }

  private takeInbox(count: number): void {
    for (let taken = 0; taken < count && this.inbox.length > 0; taken += 1) {
      const event = this.inbox.shift()!
      try {
        // the engine reads a message's data when it is first asked for
        const data = timed('worker message read', () => event.data)
        timed(`worker ${data?.type}`, () => this.onWorkerMessage(data))
      } catch (error) {
        // one message's failure holds up none after it
        console.error('[push] a message of the push worker failed:', error)
      }
    }
  }

  private onWorkerMessage(message: WorkerOutbound): void {
    if (message.type === 'flush-done') {
      for (const waiter of this.flushWaiters.splice(0)) waiter.resolve()
      return
    }
    if (message.type === 'prewrite') {
      this.store(message.results, null, true, true)
      return
    }
    if (message.type === 'batch-part') {
      if (!message.stored) this.store(message.results, null, true)
      if (!this.flushing && this.deliver) this.scheduleDelivery(message.results)
      return
    }
    if (message.type !== 'batch') return
    const seqs = {
      orderSeqs: new Map(Object.entries(message.clusterSeqs?.orderSeqs ?? {})),
      dealSeqs: new Map(Object.entries(message.clusterSeqs?.dealSeqs ?? {})),
    }
    this.store(message.stored ? [] : message.results, seqs, true)
    if (!this.flushing && this.deliver) this.scheduleDelivery(message.results)
  }

  // Limits from unstored items of a batch's leading parts, for its sequences.
  private partCaps: Seqs = { orderSeqs: new Map(), dealSeqs: new Map() }
  // The records of a batch's leading parts, written with its last part.
  private partSlices: MergeSlice[] = []

  // Records first, then the sequences that cover them: a failed write keeps
  // the sequence tasks behind it, so a later login never skips those records.
  // `seqs` is null for the leading parts of a batch; its last part has them.
  // `fromWorker`: the worker's batches hold each record of a cluster once.
  // `now`: a prewrite of a batch still open, written at once.
  private store(results: BatchResult[], seqs: Seqs | null, fromWorker: boolean, now = false): void {
    const slices: MergeSlice[] = []
    const caps = this.partCaps
    const send = () => (fromWorker && !this.flushing ? this.inTurns : sendNow)
    for (const result of results) {
      const section = PERSISTENT_SECTIONS[result.cmd]
      if (section) slices.push(...this.recordSlices(section, result.items, caps))
    }
    if (!seqs) {
      if (!now) this.partSlices.push(...slices)
      else if (slices.length > 0) this.enqueue([mergeTask(slices, fromWorker, send)])
      return
    }
    const all = [...this.partSlices.splice(0), ...slices]
    const tasks: StorageTask[] = all.length > 0 ? [mergeTask(all, fromWorker, send)] : []
    tasks.push(...this.sequenceTasks(seqs, caps))
    this.partCaps = { orderSeqs: new Map(), dealSeqs: new Map() }
    this.enqueue(tasks)
  }

  // The leading parts of a batch whose last part will not come (the worker
  // failed, or the receiver is reset) are still written, without the batch's
  // sequences, which come with its last part.
  private writeHeldParts(): void {
    const held = this.partSlices.splice(0)
    if (held.length > 0) this.enqueue([mergeTask(held, true, () => sendNow)])
  }

  private enqueue(tasks: StorageTask[]): void {
    if (tasks.length === 0) return
    void this.queue.enqueue(...tasks).then(() => {
      const failure = this.queue.lastFailure
      if (failure) this.onStorageError(failure)
    })
  }

  // In slices: a burst of thousands of records in one call would hold the
  // page for the whole serialisation.
  private recordSlices(section: TradeSection, items: Item[], caps: Seqs): MergeSlice[] {
    const groups = new Map<number, { cluster: number; key: TradeKey; records: [string, Item][] }>()
    for (const item of items) {
      const cluster = item._cluster as number | null | undefined
      const context = this.cache.getContext(cluster)
      // Without a context the record cannot be keyed, and without an id it
      // cannot be merged: such items are not stored, and the sequence of
      // their cluster stays below them so that the next login's sequence
      // sync asks the servers for them again.
      if (!context || item.id === undefined || item.id === null) {
        console.warn(`[push] ${section} item not stored (cluster ${cluster ?? '(empty)'}, id ${String(item.id)})`)
        if (cluster !== null && cluster !== undefined) {
          this.lower(caps.orderSeqs, cluster, seqValue(item.orderSeq))
          this.lower(caps.dealSeqs, cluster, seqValue(item.dealSeq))
        }
        continue
      }
      let group = groups.get(context.cluster)
      if (!group) {
        group = { cluster: context.cluster, key: contextKey(context), records: [] }
        groups.set(context.cluster, group)
      }
      group.records.push([String(item.id), withoutMarks(item)])
    }
    const slices: MergeSlice[] = []
    for (const { cluster, key, records } of groups.values())
      for (let i = 0; i < records.length; i += MERGE_SLICE)
        slices.push({ cluster, key, section, records: records.slice(i, i + MERGE_SLICE) })
    return slices
  }

  private sequenceTasks(seqs: Seqs, caps: Seqs): StorageTask[] {
    const clusters = new Set([...seqs.orderSeqs.keys(), ...seqs.dealSeqs.keys()])
    const tasks: StorageTask[] = []
    for (const cluster of clusters) {
      const context = this.cache.getContext(Number(cluster))
      if (!context) continue
      const key = contextKey(context)
      const orderSeq = capped(seqs.orderSeqs.get(cluster) ?? 0, caps.orderSeqs.get(cluster))
      const dealSeq = capped(seqs.dealSeqs.get(cluster) ?? 0, caps.dealSeqs.get(cluster))
      // The native update only ever raises the stored numbers.
      tasks.push(async () => {
        await tradeUpdateSequence(key, context.cluster, orderSeq, dealSeq)
      })
    }
    return tasks
  }

  private drainNow(): void {
    if (this.fallbackTimer !== null) clearTimeout(this.fallbackTimer)
    this.fallbackTimer = null
    this.drainBuffer(false)
  }

  private drainBuffer(deliver: boolean): void {
    const results: BatchResult[] = [...this.buffer].map(([cmd, items]) => ({ cmd, items }))
    const seqs = {
      orderSeqs: new Map([...this.bufferSeqs.orderSeqs].map(([k, v]) => [String(k), v])),
      dealSeqs: new Map([...this.bufferSeqs.dealSeqs].map(([k, v]) => [String(k), v])),
    }
    this.buffer = new Map()
    this.bufferSeqs = { orderSeqs: new Map(), dealSeqs: new Map() }
    this.store(results, seqs, false)
    if (deliver && this.deliver) for (const r of results) this.deliver(r.cmd, r.items)
  }

  // Remembers the lowest sequence number of an unstored item per cluster.
  private lower(map: Map<string, number>, cluster: number, value: number): void {
    const key = String(cluster)
    if (value > 0 && value < (map.get(key) ?? Infinity)) map.set(key, value)
  }

  private raise(map: Map<string, number>, cluster: number, value: number): void {
    const key = String(cluster)
    if (value !== 0 && value > (map.get(key) ?? 0)) map.set(key, value)
  }

  // Worker messages to the subscribers a frame, in order, until the frame's
  // budget is spent: all the parts of a burst's batch (BATCH_PART_ITEMS each)
  // in one frame held the page for as long as they all took, and a part a
  // frame left the rows of cheap ones waiting for frames. Parts wait their
  // turn, so a later batch never reaches a subscriber before an earlier one.
  private scheduleDelivery(results: BatchResult[]): void {
    if (results.length === 0) return
    this.pendingDeliveries.push(results)
    if (!this.cancelFrame) this.cancelFrame = this.nextFrame(() => this.deliverParts())
  }

  private deliverParts(): void {
    timed('delivery frame', () => {
      this.cancelFrame = null
      const deliver = this.deliver
      if (!deliver) {
        this.pendingDeliveries = []
        return
      }
      const until = this.now() + DELIVERY_BUDGET_MS
      do {
        const part = this.pendingDeliveries.shift() ?? []
        for (const r of part) deliver(r.cmd, r.items)
      } while (this.pendingDeliveries.length > 0 && this.now() < until && this.deliver)
      if (this.pendingDeliveries.length > 0) this.cancelFrame = this.nextFrame(() => this.deliverParts())
      markUpdates("Vue's updates after a delivery")
    })
  }

  private cancelDelivery(): void {
    this.cancelFrame?.()
    this.cancelFrame = null
    this.pendingDeliveries = []
  }
}
