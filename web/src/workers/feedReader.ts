// The push worker's side of the link's event feed: it pulls the link's events
// from the program over the page scheme, so that a burst of pushes never runs
// on the page's thread. Unmerged pushes go to the batcher here; every other
// event (merged pushes, push errors, heartbeats, disconnects) goes on to the
// page in the order it came.

export type FeedEvent = [string, unknown]

export interface FeedPush {
  cmd: string
  data: Record<string, unknown>
  cluster: number | null
}

export interface FeedSink {
  pushes(list: FeedPush[]): void
  forward(events: FeedEvent[]): void
  /** The feed cannot be read any more; the page takes the events from `next` on again. */
  failed(reason: string, next: number): void
}

export type FetchLike = (url: string) => Promise<{
  ok: boolean
  status: number
  text(): Promise<string>
}>

/** Pulls that fail one after another before the feed counts as failed. */
export const FEED_ATTEMPTS = 3
const RETRY_MS = 50

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

class FeedGone extends Error {}

export class FeedReader {
  // The number of the first event not yet taken: a pull asks from here, and
  // an answer's events below it (already taken by an overtaking pull) are skipped.
  private next = 0
  private stopped = false

  constructor(
    private readonly url: string,
    private readonly forwarded: ReadonlySet<string>,
    private readonly sink: FeedSink,
    fetchFn: FetchLike | undefined,
    /** Fails the worker, as the engine reports an error it did not catch. */
    private readonly crash: (error: unknown) => void,
  ) {
    this.fetchFn = fetchFn ?? ((url) => fetch(url, { cache: 'no-store' }))
  }

  private readonly fetchFn: FetchLike

  start(): void {
    void this.loop()
  }

  stop(): void {
    this.stopped = true
  }

  get active(): boolean {
    return !this.stopped
  }

  /** Takes what the feed holds now, without waiting for more (before a flush). */
  async takeNow(): Promise<void> {
    if (this.stopped) return
    try {
      await this.pull(true)
    } catch (error) {
      // the waiting pull reports a feed that is gone
      if (!(error instanceof FeedGone)) console.error('[push worker] feed:', String(error))
    }
  }

  private async loop(): Promise<void> {
    let failures = 0
    while (!this.stopped) {
      try {
        await this.pull(false)
        failures = 0
      } catch (error) {
        if (this.stopped) return
        failures += 1
        if (error instanceof FeedGone || failures >= FEED_ATTEMPTS) {
          this.stopped = true
          this.sink.failed(error instanceof Error ? error.message : String(error), this.next)
          return
        }
        await wait(RETRY_MS * failures)
      }
    }
  }

  private async pull(now: boolean): Promise<void> {
    const response = await this.fetchFn(`${this.url}/${this.next}${now ? '/now' : ''}`)
    const text = await response.text()
    if (!response.ok) {
      const reason = `feed answered ${response.status}: ${text}`
      throw response.status === 404 ? new FeedGone(reason) : new Error(reason)
    }
    if (this.stopped) return
    this.take(JSON.parse(text) as { first: number; events: FeedEvent[] })
  }

  private take(answer: { first: number; events: FeedEvent[] }): void {
    const pushes: FeedPush[] = []
    const forward: FeedEvent[] = []
    const events = Array.isArray(answer?.events) ? answer.events : []
    const first = Number(answer?.first)
    if (!Number.isSafeInteger(first)) throw new Error('feed answer without a position')
    for (let i = 0; i < events.length; i += 1) {
      if (first + i < this.next) continue
      const [name, payload] = events[i]!
      const push = name === 'ws_push' ? (payload as { cmd?: unknown; data?: unknown; cluster?: unknown }) : null
      if (push && typeof push.cmd === 'string' && !this.forwarded.has(push.cmd)) {
        const cluster = typeof push.cluster === 'number' ? push.cluster : null
        const base = push.data && typeof push.data === 'object' && !Array.isArray(push.data) ? push.data : {}
        pushes.push({ cmd: push.cmd, data: { ...(base as Record<string, unknown>), _cluster: cluster }, cluster })
      } else {
        forward.push([name, payload])
      }
    }
    this.next = Math.max(this.next, first + events.length)
    try {
      if (pushes.length > 0) this.sink.pushes(pushes)
      if (forward.length > 0) this.sink.forward(forward)
    } catch (error) {
      // Taken and not handled: the worker fails, as it does on a message it
      // cannot handle, and the page asks the servers again.
      this.stopped = true
      this.crash(error)
    }
  }
}
