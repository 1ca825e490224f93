// The sheet worker as the page builds it, run on a real thread: the worker
// module bundled with its library, started in a Node worker thread whose
// `self` forwards to the thread's port as a browser worker's does.
import { mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { Worker } from 'node:worker_threads'
import { build } from 'rolldown'
import type { SheetWorkerLike } from '../../src/core/fileExport'

const BOOT = `
const { parentPort, workerData } = require('node:worker_threads')
globalThis.self = {
  postMessage: (message, transfer) => parentPort.postMessage(message, transfer),
  set onmessage(handler) { parentPort.on('message', (data) => handler({ data })) },
}
import(workerData.url)
`

let bundled: Promise<string> | null = null

function bundle(): Promise<string> {
  bundled ??= (async () => {
    const dir = mkdtempSync(join(tmpdir(), 'sheet-worker-'))
    await build({
      input: fileURLToPath(new URL('../../src/workers/sheet-worker.ts', import.meta.url)),
      platform: 'browser',
      logLevel: 'silent',
      output: { dir, format: 'esm', entryFileNames: 'sheet-worker.mjs', codeSplitting: false },
    })
    return pathToFileURL(join(dir, 'sheet-worker.mjs')).href
  })()
  return bundled
}

/** A factory for exportSpreadsheet's createWorker, each worker on a thread of its own. */
export async function sheetWorkerThreads(): Promise<{ createWorker: () => SheetWorkerLike; started: () => number }> {
  const url = await bundle()
  let count = 0
  const createWorker = (): SheetWorkerLike => {
    count++
    const thread = new Worker(BOOT, { eval: true, workerData: { url } })
    const worker: SheetWorkerLike = {
      onmessage: null,
      onerror: null,
      onmessageerror: null,
      postMessage: (message) => thread.postMessage(message),
      terminate: () => void thread.terminate(),
    }
    thread.on('message', (data) => worker.onmessage?.({ data }))
    thread.on('error', (error: Error) => worker.onerror?.({ message: error.message }))
    thread.on('messageerror', () => worker.onmessageerror?.())
    return worker
  }
  return { createWorker, started: () => count }
}
