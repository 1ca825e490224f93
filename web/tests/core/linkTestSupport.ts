// A link client wired to the fake native side, with the push worker's logic
// running in-process behind the same message interface.
import { LinkClient } from '../../src/core/linkClient'
import type { WorkerLike } from '../../src/core/pushReceiver'
import { TradeCache } from '../../src/core/tradeCache'
import { PushBatcher, type WorkerInbound, type WorkerOutbound } from '../../src/workers/pushBatcher'
import type { FakeNative } from './fakeNative'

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

export function makeLink(options: { worker?: boolean } = {}) {
  const cache = new TradeCache()
  const workers: InProcessWorker[] = []
  const link = new LinkClient({
    cache,
    createWorker: () => {
      if (options.worker === false) return null
      const w = new InProcessWorker()
      workers.push(w)
      return w
    },
    nextFrame: (fn) => {
      const id = setTimeout(fn, 16)
      return () => clearTimeout(id)
    },
    nextTask: timerTask,
  })
  return { link, cache, workers }
}

/** ws_connect answers with growing generations per cluster. */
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
