// The push worker's message handling: the batcher, and the link's event feed
// once the page hands it over. receive-worker.ts runs it on the worker's
// scope; tests run it in-process.
import { FeedReader, type FetchLike } from './feedReader'
import { PushBatcher, type FeedPortMessage, type WorkerInbound, type WorkerOutbound } from './pushBatcher'

export interface WorkerScope {
  postMessage(message: WorkerOutbound): void
  onmessage: ((event: { data: WorkerInbound }) => void) | null
}

export interface PushWorkerOptions {
  fetchFn?: FetchLike
  /** A failure of the worker's own, reported as the engine reports one it did not catch. */
  crash?: (error: unknown) => void
}

const rethrow = (error: unknown) =>
  void setTimeout(() => {
    throw error
  })

export function runPushWorker(scope: WorkerScope, options: PushWorkerOptions = {}): void {
  const crash = options.crash ?? rethrow
  const batcher = new PushBatcher((message) => scope.postMessage(message))
  let feed: FeedReader | null = null
  let tapped = false
  const nowEpoch = () => performance.timeOrigin + performance.now()
  // A flush first takes what the feed holds; messages after it wait their turn.
  let waiting: Promise<void> | null = null

  function handle(message: WorkerInbound): void {
    if (message?.type === 'feed') {
      feed?.stop()
      const port = message.port
      const toPage = (m: FeedPortMessage) => port.postMessage(m)
      feed = new FeedReader(
        message.url,
        new Set(message.forward),
        {
          pushes: (list) => {
            if (tapped) {
              const at = nowEpoch()
              toPage({ type: 'tap', pushes: list.map(({ cmd, cluster, data }) => [at, cmd, cluster, data.id, data.orderSeq]) })
            }
            batcher.handle({ type: 'data-list', list })
          },
          forward: (events) => toPage({ type: 'link-events', events }),
          failed: (reason, next) => toPage({ type: 'feed-failed', reason, next }),
        },
        options.fetchFn,
        crash,
      )
      feed.start()
      return
    }
    if (message?.type === 'tap') {
      tapped = message.on
      return
    }
    if (message?.type === 'reset') feed?.stop()
    batcher.handle(message)
  }

  scope.onmessage = (event) => {
    const message = event.data
    const reader = feed
    const takesFeed = message?.type === 'flush' && reader?.active
    if (!waiting && !takesFeed) return handle(message)
    const mine = (waiting ?? Promise.resolve())
      .then(async () => {
        if (takesFeed) await reader!.takeNow()
        handle(message)
      })
      // still the worker's failure, as a message handled at once would be
      .catch(crash)
    waiting = mine
    void mine.then(() => {
      if (waiting === mine) waiting = null
    })
  }
}
