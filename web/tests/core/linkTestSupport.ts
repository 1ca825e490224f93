// A link client wired to the fake native side, with the push worker's logic
// running in-process behind the same message interface.
import { vi } from 'vitest'
import { LinkClient } from '../../src/core/linkClient'
import { pageBus } from '../../src/core/pageBus'
import type { FeedAccess, FeedPort, WorkerLike } from '../../src/core/pushReceiver'
import { TradeCache } from '../../src/core/tradeCache'
import { PushBatcher, type WorkerInbound, type WorkerOutbound } from '../../src/workers/pushBatcher'
import { runPushWorker, type WorkerScope } from '../../src/workers/pushWorker'
import { installFakeNative, removeFakeNative, type FakeNative } from './fakeNative'
import { FakeTradeStore } from './fakeTradeStore'

export class InProcessWorker implements WorkerLike {
  onmessage: ((event: { data: WorkerOutbound }) => void) | null = null
  onerror: ((event: { message?: string }) => void) | null = null
  terminated = false
  /** A hung worker: takes messages and never answers. */
  silent = false
  private batcher = new PushBatcher((data) => queueMicrotask(() => this.onmessage?.({ data })))
  postMessage(message: WorkerInbound): void {
    if (this.silent) return
    const copy = JSON.parse(JSON.stringify(message)) as WorkerInbound
    queueMicrotask(() => this.batcher.handle(copy))
  }
  /** The worker's thread fails as a real one reports it. */
  crash(message: string): void {
    this.silent = true
    this.onerror?.({ message })
  }
  terminate(): void {
    this.terminated = true
  }
}

/** A task of its own, on the (fake) timers. */
export function timerTask(fn: () => void): () => void {
  const id = setTimeout(fn, 0)
  return () => clearTimeout(id)
}

/** Frames every 16 ms and tasks of their own, on the (fake) timers. */
const onTimers = {
  nextFrame: (fn: () => void) => {
    const id = setTimeout(fn, 16)
    return () => clearTimeout(id)
  },
  nextTask: timerTask,
}

export function makeLink(options: { worker?: boolean } = {}) {
  const cache = new TradeCache()
  const workers: InProcessWorker[] = []
  const link = new LinkClient({
    cache,
    // the link's events come as page events here (makeFeedLink: through the feed)
    feed: null,
    createWorker: () => {
      if (options.worker === false) return null
      const w = new InProcessWorker()
      workers.push(w)
      return w
    },
    ...onTimers,
  })
  return { link, cache, workers }
}

/** ws_connect answers with growing generations per cluster. */
/** A test's native side with fake timers: connectable, over a fake trade store. */
export function fakeLinkNative(): { fake: FakeNative; store: FakeTradeStore } {
  vi.useFakeTimers()
  const fake = installFakeNative()
  connectable(fake)
  return { fake, store: new FakeTradeStore(fake) }
}

/** Undoes `fakeLinkNative`, and clears what the test left on the page bus. */
export function removeFakeLinkNative(): void {
  vi.useRealTimers()
  removeFakeNative()
  pageBus.clear()
}

export function connectable(fake: FakeNative): Map<number, number> {
  const generations = new Map<number, number>()
  fake.handlers.ws_connect = ({ cluster }) => {
    const next = (generations.get(cluster as number) ?? 0) + 1
    generations.set(cluster as number, next)
    return next
  }
  fake.handlers.ws_disconnect = () => null
  fake.handlers.ws_disconnect_all = () => null
  return generations
}

export const push = (fake: FakeNative, cluster: number, cmd: string, data: unknown) =>
  fake.deliver('ws_push', { cluster, cmd, data })

type FeedEvent = [string, unknown]
interface FeedAnswer {
  ok: boolean
  status: number
  text(): Promise<string>
}

const answer = (status: number, body: unknown): FeedAnswer => ({
  ok: status === 200,
  status,
  text: async () => (typeof body === 'string' ? body : JSON.stringify(body)),
})

/**
 * The program's feed of link events as the push worker sees it over the page
 * scheme: events held until a pull from past them, one pull waiting at a time,
 * what is left handed back as page events when it closes.
 */
export class FakeFeed implements FeedAccess {
  events: FeedEvent[] = []
  first = 0
  token: string | null = null
  names = new Set<string>()
  opened = 0
  closes: string[] = []
  /** What each close said the worker had taken. */
  closedTaken: (number | undefined)[] = []
  pulls: string[] = []
  /** Answers every pull with this status instead (a feed the program lost). */
  failWith: number | null = null
  private waiting: ((a: FeedAnswer) => void) | null = null

  constructor(private readonly fake: FakeNative) {}

  open = async (names: string[]): Promise<string> => {
    if (this.token) await this.close(this.token)
    this.token = `t${++this.opened}`
    this.names = new Set(names)
    this.events = []
    this.first = 0
    return this.token
  }

  close = async (token: string, taken?: number): Promise<boolean> => {
    this.closes.push(token)
    this.closedTaken.push(taken)
    if (token !== this.token) return false
    if (taken !== undefined && taken > this.first) this.events.splice(0, taken - this.first)
    const left = this.events
    this.events = []
    this.token = null
    this.answerWaiting(answer(404, 'feed closed'))
    for (const [name, payload] of left) this.fake.deliver(name, payload)
    return true
  }

  url = (token: string) => `mabrint://app/feed/${token}`

  /** The link emits an event: the feed takes it while open, else it is a page event. */
  offer(name: string, payload: unknown): void {
    if (!this.token || !this.names.has(name)) return this.fake.deliver(name, payload)
    this.events.push([name, payload])
    if (this.waiting) this.answerWaiting(this.body())
  }

  push(cluster: number, cmd: string, data: unknown): void {
    this.offer('ws_push', { cluster, cmd, data })
  }

  fetch = (url: string): Promise<FeedAnswer> => {
    this.pulls.push(url)
    const match = /^mabrint:\/\/app\/feed\/([^/]+)\/(\d+)(\/now)?$/.exec(url)
    if (this.failWith !== null) return Promise.resolve(answer(this.failWith, 'failed'))
    if (!match || match[1] !== this.token) return Promise.resolve(answer(404, 'feed closed'))
    const from = Number(match[2])
    if (from > this.first + this.events.length) return Promise.resolve(answer(400, 'out of range'))
    if (from > this.first) {
      this.events.splice(0, from - this.first)
      this.first = from
    }
    if (this.events.length > 0 || match[3]) return Promise.resolve(this.body())
    this.answerWaiting(this.body())
    return new Promise((resolve) => (this.waiting = resolve))
  }

  private body(): FeedAnswer {
    return answer(200, { first: this.first, events: [...this.events] })
  }

  private answerWaiting(a: FeedAnswer): void {
    const waiting = this.waiting
    this.waiting = null
    waiting?.(a)
  }
}

/** A channel whose messages arrive in a microtask, like a port's, on any timers. */
export function microtaskChannel() {
  const port1: FeedPort = { onmessage: null, close: () => (port1.onmessage = null) }
  const port2 = {
    postMessage: (data: unknown) => queueMicrotask(() => port1.onmessage?.({ data } as MessageEvent)),
  } as unknown as MessagePort
  return { port1, port2 }
}

/** The push worker's own code, in-process, pulling from a fake feed. */
export class FeedWorker implements WorkerLike {
  onmessage: ((event: { data: WorkerOutbound }) => void) | null = null
  onerror: ((event: { message?: string }) => void) | null = null
  terminated = false
  private readonly scope: WorkerScope = {
    postMessage: (data) => queueMicrotask(() => !this.terminated && this.onmessage?.({ data })),
    onmessage: null,
  }

  constructor(feed: FakeFeed) {
    runPushWorker(this.scope, {
      fetchFn: (url) => (this.terminated ? new Promise(() => {}) : feed.fetch(url)),
      crash: (error) => this.onerror?.({ message: String(error) }),
    })
  }

  postMessage(message: WorkerInbound): void {
    queueMicrotask(() => !this.terminated && this.scope.onmessage?.({ data: message }))
  }

  terminate(): void {
    this.terminated = true
  }
}

/** A link client whose push worker reads the link's events from a fake feed. */
export function makeFeedLink(fake: FakeNative) {
  const cache = new TradeCache()
  const feed = new FakeFeed(fake)
  const workers: FeedWorker[] = []
  const link = new LinkClient({
    cache,
    feed,
    makeChannel: microtaskChannel,
    createWorker: () => {
      const w = new FeedWorker(feed)
      workers.push(w)
      return w
    },
    ...onTimers,
  })
  return { link, cache, feed, workers }
}
