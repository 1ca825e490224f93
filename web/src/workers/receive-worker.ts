// Module worker that batches unmerged pushes off the page thread.
import { PushBatcher, type WorkerInbound } from './pushBatcher'

const scope = self as unknown as {
  postMessage(message: unknown): void
  onmessage: ((event: MessageEvent<WorkerInbound>) => void) | null
}

const batcher = new PushBatcher((message) => scope.postMessage(message))
scope.onmessage = (event) => batcher.handle(event.data)
