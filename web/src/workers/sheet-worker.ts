// Module worker that builds and writes xlsx sheets off the page thread.
import * as XLSX from '@e965/xlsx'
import { SheetWriter, type SheetInbound, type SheetOutbound } from './sheetWriter'

const scope = self as unknown as {
  postMessage(message: SheetOutbound, transfer?: Transferable[]): void
  onmessage: ((event: MessageEvent<SheetInbound>) => void) | null
}

const writer = new SheetWriter(XLSX)
scope.onmessage = (event) => {
  const reply = writer.handle(event.data)
  // The file's bytes move to the page without a copy.
  scope.postMessage(reply, reply.type === 'bytes' ? [reply.bytes] : [])
}
