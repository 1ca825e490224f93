// Module worker that builds and writes xlsx sheets off the page thread.
import { errorText } from '../core/bridge'
import { SheetWriter, type SheetInbound, type SheetOutbound } from './sheetWriter'

const scope = self as unknown as {
  postMessage(message: SheetOutbound, transfer?: Transferable[]): void
  onmessage: ((event: MessageEvent<SheetInbound>) => void) | null
}

const writer = new SheetWriter()
// One request at a time, in the order they came.
let last: Promise<void> = Promise.resolve()
scope.onmessage = (event) => {
  last = last.then(async () => {
    const reply = await writer.handle(event.data)
    try {
      // The file's bytes move to the page without a copy.
      scope.postMessage(reply, reply.type === 'bytes' ? [reply.bytes] : [])
    } catch (error) {
      // The page waits for one reply to each request: it gets the failure.
      scope.postMessage({ type: 'failed', error: errorText(error) })
    }
  })
}
