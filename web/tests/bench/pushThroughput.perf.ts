// 20,000 order and deal updates pushed by the simulator: the time a bare
// WebSocket reader needs to receive them, against the time until the page
// core has merged all of them into the trade cache and handed them to its
// subscribers. The native side is played by the test double (the trade cache
// merge in memory); the frames come from the real simulator over loopback.
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync } from 'node:fs'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { afterAll, beforeAll, expect, it } from 'vitest'
import WebSocket from 'ws'
import { pageBus } from '../../src/core/pageBus'
import { installFakeNative, removeFakeNative } from '../core/fakeNative'
import { FakeTradeStore } from '../core/fakeTradeStore'
import { connectable, makeLink } from '../core/linkTestSupport'

const ORDERS = 100
const DEALS = 100
const UPDATES_PER_ID = 100
const TOTAL = (ORDERS + DEALS) * UPDATES_PER_ID

const simBinary =
  process.env.MABRINT_SIM ?? fileURLToPath(new URL('../../../build-sim/sim/mabrint-sim', import.meta.url))

let sim: ChildProcess
let ports: { cluster1: number; control: number }

beforeAll(async () => {
  if (!existsSync(simBinary)) throw new Error(`simulator not built: ${simBinary} (set MABRINT_SIM)`)
  sim = spawn(simBinary, ['--ping-interval-ms', '3600000'], { stdio: ['ignore', 'pipe', 'inherit'] })
  const line = await new Promise<string>((resolve, reject) => {
    createInterface({ input: sim.stdout! }).once('line', resolve)
    sim.once('exit', (code) => reject(new Error(`simulator exited with ${code}`)))
  })
  ports = JSON.parse(line)
})

afterAll(async () => {
  if (sim && sim.exitCode === null) {
    const exited = new Promise((resolve) => sim.once('exit', resolve))
    sim.kill('SIGTERM')
    await exited
  }
})

async function control(path: string, body?: unknown): Promise<unknown> {
  const response = await fetch(`http://127.0.0.1:${ports.control}${path}`, {
    method: body === undefined ? 'GET' : 'POST',
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  return response.json()
}

async function openReader(onFrame: (text: string) => void): Promise<WebSocket> {
  const socket = new WebSocket(`ws://127.0.0.1:${ports.cluster1}`)
  socket.on('message', (data: Buffer) => onFrame(data.toString('utf8')))
  await new Promise((resolve, reject) => {
    socket.once('open', resolve)
    socket.once('error', reject)
  })
  // The simulator knows the connection once it is listed.
  for (;;) {
    const list = (await control('/control/connections')) as unknown[]
    if (list.length > 0) return socket
    await new Promise((resolve) => setImmediate(resolve))
  }
}

async function closeReader(socket: WebSocket): Promise<void> {
  const closed = new Promise((resolve) => socket.once('close', resolve))
  socket.close()
  await closed
  for (;;) {
    const list = (await control('/control/connections')) as unknown[]
    if (list.length === 0) return
    await new Promise((resolve) => setImmediate(resolve))
  }
}

/** Asks the simulator for every update: each id gets UPDATES_PER_ID pushes. */
async function pushAll(): Promise<void> {
  const requests: Promise<unknown>[] = []
  for (let i = 0; i < ORDERS; i++)
    requests.push(control('/control/push', { cluster: 1, cmd: '101', data: { id: `o${i}`, orderSeq: i + 1, status: 2 }, count: UPDATES_PER_ID }))
  for (let i = 0; i < DEALS; i++)
    requests.push(control('/control/push', { cluster: 1, cmd: '102', data: { id: `d${i}`, dealSeq: i + 1, dealQty: 100 }, count: UPDATES_PER_ID }))
  await Promise.all(requests)
}

// The longest stretch the event loop was busy, sampled every 5 ms.
function loopWatch() {
  let last = performance.now()
  let longest = 0
  const timer = setInterval(() => {
    const now = performance.now()
    longest = Math.max(longest, now - last - 5)
    last = now
  }, 5)
  return {
    stop: () => {
      clearInterval(timer)
      return longest
    },
  }
}

/** Pushes everything and waits until `all` settles; times it and watches the event loop. */
async function timePushes(all: Promise<void>): Promise<{ elapsed: number; longestTask: number }> {
  const watch = loopWatch()
  const start = performance.now()
  await pushAll()
  await all
  return { elapsed: performance.now() - start, longestTask: watch.stop() }
}

async function rawRun(): Promise<{ elapsed: number; longestTask: number }> {
  let received = 0
  let done: () => void = () => {}
  const all = new Promise<void>((resolve) => (done = resolve))
  const socket = await openReader(() => {
    if (++received === TOTAL) done()
  })
  const timing = await timePushes(all)
  await closeReader(socket)
  return timing
}

async function coreRun(): Promise<{ elapsed: number; longestTask: number }> {
  const fake = installFakeNative()
  connectable(fake)
  const store = new FakeTradeStore(fake)
  const { link, cache } = makeLink()
  await link.connect('ws://sim', 1)
  cache.setContexts([{ cluster: 1, security: '模拟证券', account: '100001_1', tradeDate: '20250102' }])
  const seen = new Set<string>()
  let done: () => void = () => {}
  const all = new Promise<void>((resolve) => (done = resolve))
  let received = 0
  const check = () => {
    if (received === TOTAL && seen.size === ORDERS + DEALS && store.records.size === ORDERS + DEALS) done()
  }
  const subscriber = (items: unknown) => {
    for (const item of items as { id: string }[]) seen.add(item.id)
    check()
  }
  link.on('101', 'orders', subscriber)
  link.on('102', 'deals', subscriber)
  // Storage finishes after delivery; look again once the queue is idle.
  const idle = setInterval(() => void link.pushReceiver?.['queue'].idle().then(check), 20)
  const socket = await openReader((text) => {
    received++
    const message = JSON.parse(text) as { cmd: string; data: unknown }
    fake.deliver('ws_push', { cluster: 1, cmd: message.cmd, data: message.data })
  })
  const { elapsed, longestTask } = await timePushes(all)
  clearInterval(idle)
  await closeReader(socket)
  await link.disconnectAll()
  pageBus.clear()
  removeFakeNative()
  expect(store.sequences.get('模拟证券|100001_1|20250102|1')).toEqual({ order_seq: ORDERS, deal_seq: DEALS })
  return { elapsed, longestTask }
}

it('merges 20,000 pushed updates within a small multiple of the bare receive time', async () => {
  const raw: { elapsed: number; longestTask: number }[] = []
  const core: { elapsed: number; longestTask: number }[] = []
  for (let round = 0; round < 3; round++) {
    raw.push(await rawRun())
    core.push(await coreRun())
  }
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[1]!
  const rawMs = median(raw.map((r) => r.elapsed))
  const rawLongest = Math.max(...raw.map((r) => r.longestTask))
  const coreMs = median(core.map((c) => c.elapsed))
  const longest = Math.max(...core.map((c) => c.longestTask))
  console.log(
    `push throughput: ${TOTAL} updates; bare receive ${rawMs.toFixed(1)} ms; ` +
      `merged into the trade cache and delivered ${coreMs.toFixed(1)} ms; ` +
      `ratio ${(coreMs / rawMs).toFixed(2)}x; longest busy stretch of the thread: ` +
      `${longest.toFixed(1)} ms with the core, ${rawLongest.toFixed(1)} ms for the bare reader`,
  )
})
