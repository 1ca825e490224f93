import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FakeNative } from './fakeNative'
import type { FakeTradeStore } from './fakeTradeStore'
import {
  DELIVERY_BUDGET_MS,
  FLUSH_ANSWER_LIMIT_MS,
  MERGE_IN_FLIGHT,
  PREWRITE_MS,
  PushReceiver,
  WORKER_FAILED,
  WORKER_SILENT,
  runLimited,
  sendInTurns,
  slicesRepeat,
  type WorkerLike,
} from '../../src/core/pushReceiver'
import { TradeCache } from '../../src/core/tradeCache'
import { makeLink, push, timerTask, type InProcessWorker, fakeLinkNative, removeFakeLinkNative } from './linkTestSupport'

let fake: FakeNative
let store: FakeTradeStore

const ctx = (cluster: number, account = 'u_1') => ({ cluster, security: '模拟证券', account, tradeDate: '20250102' })

beforeEach(() => {
  ;({ fake, store } = fakeLinkNative())
})
afterEach(removeFakeLinkNative)

async function loggedIn(clusters: number[], options: { worker?: boolean } = {}) {
  const made = makeLink(options)
  for (const c of clusters) await made.link.connect(`ws://${c}`, c)
  made.cache.setContexts(clusters.map((c) => ctx(c)))
  const delivered: unknown[][] = []
  made.link.on('101', 'orders', (items) => delivered.push(items as unknown[]))
  made.link.on('102', 'deals', (items) => delivered.push(items as unknown[]))
  return { ...made, delivered }
}

// A receiver on a worker of the test's own, its tasks and frames queued for the test to run.
function receiverOnQueues(now?: () => number) {
  const cache = new TradeCache()
  cache.setContexts([ctx(1)])
  const worker: WorkerLike = { postMessage: () => {}, onmessage: null, terminate: () => {} }
  const tasks: (() => void)[] = []
  const frames: (() => void)[] = []
  const queue = (list: (() => void)[]) => (fn: () => void) => {
    list.push(fn)
    return () => void list.splice(list.indexOf(fn), 1)
  }
  const receiver = new PushReceiver({ cache, createWorker: () => worker, nextTask: queue(tasks), nextFrame: queue(frames), now })
  return { receiver, worker, tasks, frames }
}

describe('order and deal pushes', () => {
  it('collapse per id into one stored record and one delivered item', async () => {
    const { delivered } = await loggedIn([1])
    push(fake, 1, '101', { id: 7, status: 1, price: 100 })
    push(fake, 1, '101', { id: 7, status: 2 })
    push(fake, 1, '101', { id: 7, dealQty: 100, orderSeq: 3 })
    await vi.advanceTimersByTimeAsync(520)
    expect(store.writes).toEqual(['merge orders u_1 7', 'seq u_1 3/0'])
    expect(store.record('u_1', 'orders', '7')).toEqual({ id: 7, status: 2, price: 100, dealQty: 100, orderSeq: 3 })
    expect(delivered).toEqual([[{ id: 7, status: 2, price: 100, dealQty: 100, orderSeq: 3, _cluster: 1 }]])
  })

  it('writes one merge per cluster and delivers without waiting for storage', async () => {
    const { delivered } = await loggedIn([1, 2])
    let open: () => void = () => {}
    store.gate = new Promise((resolve) => (open = resolve))
    push(fake, 1, '102', { id: 'd1', dealSeq: 4 })
    push(fake, 2, '102', { id: 'd1', dealSeq: 9 })
    push(fake, 2, '102', { id: 'd2', dealSeq: 10 })
    await vi.advanceTimersByTimeAsync(520)
    expect(delivered).toHaveLength(1)
    expect(store.writes).toEqual([])
    open()
    await vi.advanceTimersByTimeAsync(0)
    expect(fake.callsOf('trade_merge_records').map((a) => [a.account, a.records])).toEqual([
      ['u_1', [['d1', { id: 'd1', dealSeq: 4 }]]],
      ['u_1', [['d1', { id: 'd1', dealSeq: 9 }], ['d2', { id: 'd2', dealSeq: 10 }]]],
    ])
    expect(fake.callsOf('trade_merge_records').map((a) => a.records)).toHaveLength(2)
    // Both centres share the key; each keeps its own numbers.
    await vi.advanceTimersByTimeAsync(0)
    expect(fake.callsOf('trade_update_sequence').map((a) => [a.account, a.cluster, a.dealSeq])).toEqual([
      ['u_1', 1, 4],
      ['u_1', 2, 10],
    ])
    expect(store.sequences.get('模拟证券|u_1|20250102|1')).toEqual({ order_seq: 0, deal_seq: 4 })
    expect(store.sequences.get('模拟证券|u_1|20250102|2')).toEqual({ order_seq: 0, deal_seq: 10 })
  })

  it('never advances a sequence past records that failed to store, and retries them in order', async () => {
    await loggedIn([1])
    store.failWrites = '合并交易记录失败: disk I/O error'
    push(fake, 1, '101', { id: 1, orderSeq: 1 })
    await vi.advanceTimersByTimeAsync(520)
    expect(store.sequences.size).toBe(0)
    store.failWrites = null
    push(fake, 1, '101', { id: 2, orderSeq: 2 })
    await vi.advanceTimersByTimeAsync(520)
    expect(store.writes).toEqual(['merge orders u_1 1', 'seq u_1 1/0', 'merge orders u_1 2', 'seq u_1 2/0'])
  })

  it('drops items it cannot key without blocking later writes or the flush', async () => {
    const { link } = await loggedIn([1])
    push(fake, 2, '101', { id: 5, orderSeq: 50 }) // cluster 2 has no context
    push(fake, 1, '102', { dealSeq: 3 }) // no id
    push(fake, 1, '102', { id: 'd4', dealSeq: 4 })
    push(fake, 1, '101', { id: 6, orderSeq: 6 })
    await vi.advanceTimersByTimeAsync(520)
    // The deal sequence stops below the deal that could not be stored.
    expect(store.writes).toEqual(['merge orders u_1 6', 'merge deals u_1 d4', 'seq u_1 6/2'])
    await expect(link.flushPending()).resolves.toBeNull()
  })

  it('keeps the sequence of a large batch below an item of an earlier part that could not be stored', async () => {
    const { delivered } = await loggedIn([1])
    push(fake, 1, '102', { dealSeq: 2 }) // no id: not stored, the first part
    for (let i = 3; i <= 2500; i += 1) push(fake, 1, '102', { id: `d${i}`, dealSeq: i })
    await vi.advanceTimersByTimeAsync(520)
    expect(store.writes.filter((w) => w.startsWith('merge')).length).toBeGreaterThan(1)
    expect(store.writes.at(-1)).toBe('seq u_1 0/1')
    // its parts may reach the subscribers over several frames
    await vi.advanceTimersByTimeAsync(3 * 16)
    expect(delivered.flat()).toHaveLength(2499)
  })

  it.each([
    ['cheap parts all in one frame', 0, [[1000, 1000, 100, 2]]],
    ['parts of 5 ms two a frame', 5, [[1000, 1000], [100, 2]]],
    ['parts past the budget one a frame', DELIVERY_BUDGET_MS + 1, [[1000], [1000], [100], [2]]],
  ])('hands the parts of batches to the subscribers in order, within a frame budget: %s', (_name, cost, frames) => {
    let clock = 0
    // the worker's messages are taken one a task, all before the frames here
    const { receiver, worker, tasks, frames: queued } = receiverOnQueues(() => clock)
    const ids: unknown[] = []
    let frame: number[] = []
    receiver.route('101', { id: 0, _cluster: 1 }, (_cmd, items) => {
      frame.push(items.length)
      ids.push(...items.map((item) => item.id))
      clock += cost
    })
    const part = (from: number, n: number) => [{ cmd: '101', items: Array.from({ length: n }, (_, i) => ({ id: from + i, _cluster: 1 })) }]
    const seqs = { orderSeqs: {}, dealSeqs: {} }
    worker.onmessage!({ data: { type: 'batch-part', results: part(1, 1000) } })
    worker.onmessage!({ data: { type: 'batch-part', results: part(1001, 1000) } })
    worker.onmessage!({ data: { type: 'batch', results: part(2001, 100), clusterSeqs: seqs } })
    // the next batch comes before the first one's parts are all delivered
    worker.onmessage!({ data: { type: 'batch', results: part(1, 2), clusterSeqs: seqs } })
    while (tasks.length > 0) tasks.shift()!()
    const seen: number[][] = []
    while (queued.length > 0) {
      frame = []
      queued.shift()!()
      seen.push(frame)
    }
    expect(seen).toEqual(frames)
    expect(ids).toEqual([...Array.from({ length: 2100 }, (_, i) => i + 1), 1, 2])
  })

  it('sends the slices of a large batch side by side, and its sequence only once every slice is stored', async () => {
    await loggedIn([1])
    let open: () => void = () => {}
    store.gate = new Promise((resolve) => (open = resolve))
    for (let i = 1; i <= 2600; i += 1) push(fake, 1, '102', { id: `d${i}`, dealSeq: i })
    await vi.advanceTimersByTimeAsync(520)
    // six slices of at most 500: the first ones wait for their answers together
    expect(fake.callsOf('trade_merge_records')).toHaveLength(MERGE_IN_FLIGHT)
    expect(fake.callsOf('trade_update_sequence')).toHaveLength(0)
    open()
    // the later slices are handed over a task each
    await vi.advanceTimersByTimeAsync(5)
    expect(fake.callsOf('trade_merge_records')).toHaveLength(6)
    expect(store.writes.at(-1)).toBe('seq u_1 0/2600')
    expect(store.record('u_1', 'deals', 'd2600')).toEqual({ id: 'd2600', dealSeq: 2600 })
  })

  it('takes the messages the worker sends together one a task, in order, one that fails holding up none; a flush takes those waiting at once', async () => {
    const { receiver, worker, tasks, frames } = receiverOnQueues()
    const step = () => {
      tasks.shift()!()
      while (frames.length > 0) frames.shift()!()
    }
    const delivered: unknown[] = []
    receiver.route('101', { id: 0, _cluster: 1 }, (_cmd, items) => delivered.push(...items.map((item) => item.id)))
    const batch = (id: number) => ({ data: { type: 'batch' as const, results: [{ cmd: '101', items: [{ id, _cluster: 1 }] }], clusterSeqs: { orderSeqs: {}, dealSeqs: {} } } })
    for (const id of [1, 2, 3]) worker.onmessage!(batch(id))
    expect(delivered).toEqual([])
    expect(tasks).toHaveLength(1)
    step()
    expect(delivered).toEqual([1])
    expect(tasks).toHaveLength(1)
    step()
    expect(delivered).toEqual([1, 2])
    // a message that cannot be taken is told and holds up none after it
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    worker.onmessage!({ data: { type: 'batch', results: null } as never })
    worker.onmessage!(batch(4))
    step()
    step()
    step()
    expect(error).toHaveBeenCalledTimes(1)
    expect(delivered).toEqual([1, 2, 3, 4])
    error.mockRestore()
    // a flush before a close takes those waiting at once (stored, not delivered)
    worker.onmessage!(batch(5))
    void receiver.flushToStorage()
    await vi.advanceTimersByTimeAsync(0)
    expect(delivered).toEqual([1, 2, 3, 4])
    expect(store.writes).toEqual([1, 2, 3, 4, 5].map((id) => `merge orders u_1 ${id}`))
  })

  it('still writes what a failing worker handed over before the batch, without the batch sequences', async () => {
    const { workers } = await loggedIn([1])
    const worker = workers[0]!
    const take = worker.onmessage!
    // the worker fails as it sends the batch's last part
    worker.onmessage = (event) => (event.data.type === 'batch' ? worker.crash('out of memory') : take(event))
    for (let i = 1; i <= 1500; i += 1) push(fake, 1, '102', { id: `d${i}`, dealSeq: i })
    await vi.advanceTimersByTimeAsync(PREWRITE_MS + 20)
    // written while the batch was open, its sequences not yet
    expect(store.record('u_1', 'deals', 'd1500')).toEqual({ id: 'd1500', dealSeq: 1500 })
    expect(fake.callsOf('trade_update_sequence')).toHaveLength(0)
    push(fake, 1, '102', { id: 'd1501', dealSeq: 1501 })
    await vi.advanceTimersByTimeAsync(PREWRITE_MS + 20)
    expect(store.record('u_1', 'deals', 'd1501')).toEqual({ id: 'd1501', dealSeq: 1501 })
    await vi.advanceTimersByTimeAsync(520)
    // the delivery-only parts before the failing last one are delivered, nothing written twice
    expect(fake.callsOf('trade_merge_records').map((a) => (a.records as unknown[]).length)).toEqual([500, 500, 500, 1])
    expect(fake.callsOf('trade_update_sequence')).toHaveLength(0)
  })

  // A receiver whose worker has handed over the leading part of a batch (deal d1) and not yet its last.
  async function receiverHoldingLeadingPart(taken = true) {
    const cache = new TradeCache()
    cache.setContexts([ctx(1)])
    const worker: WorkerLike = { postMessage: () => {}, onmessage: null, terminate: () => {} }
    const receiver = new PushReceiver({ cache, createWorker: () => worker, nextTask: timerTask })
    worker.onmessage!({ data: { type: 'batch-part', results: [{ cmd: '102', items: [{ id: 'd1', dealSeq: 1, _cluster: 1 }] }] } })
    // (the worker's messages are taken one a task)
    if (taken) await vi.advanceTimersByTimeAsync(0)
    return { receiver, worker }
  }

  it.each([
    ['taken', true],
    ['still waiting for its task', false],
  ])('still writes the leading parts it holds when reset before the last part of their batch (%s)', async (_name, taken) => {
    const { receiver } = await receiverHoldingLeadingPart(taken)
    expect(store.writes).toEqual([])
    receiver.reset()
    await vi.advanceTimersByTimeAsync(0)
    expect(store.writes).toEqual(['merge deals u_1 d1'])
  })

  it('writes the leading parts it delivered when asked for what the lists show, its sequences still with the last part', async () => {
    const { receiver, worker } = await receiverHoldingLeadingPart()
    let settled = false
    const written = receiver.deliveredWritten()
    expect(written).not.toBeNull()
    void written!.then(() => (settled = true))
    await vi.advanceTimersByTimeAsync(0)
    expect(settled).toBe(true)
    expect(store.writes).toEqual(['merge deals u_1 d1'])
    // nothing left on its way: a list may read at once
    expect(receiver.deliveredWritten()).toBeNull()
    worker.onmessage!({
      data: { type: 'batch', results: [{ cmd: '102', items: [{ id: 'd2', dealSeq: 2, _cluster: 1 }] }], clusterSeqs: { orderSeqs: {}, dealSeqs: { 1: 2 } } },
    })
    await vi.advanceTimersByTimeAsync(5)
    expect(store.writes).toEqual(['merge deals u_1 d1', 'merge deals u_1 d2', 'seq u_1 0/2'])
  })

  it.each([
    ['in a burst, each in a task of its own', false, 0],
    ['while flushing before a close, without waiting for a task', true, 6],
  ])('hands the merges of a batch to the bridge %s', async (_name, flushing, atOnce) => {
    const cache = new TradeCache()
    cache.setContexts([ctx(1)])
    const worker: WorkerLike = { postMessage: () => {}, onmessage: null, terminate: () => {} }
    const receiver = new PushReceiver({ cache, createWorker: () => worker, nextTask: timerTask })
    if (flushing) void receiver.flushToStorage()
    const items = Array.from({ length: 2600 }, (_, i) => ({ id: `d${i + 1}`, dealSeq: i + 1, _cluster: 1 }))
    worker.onmessage!({ data: { type: 'batch', results: [{ cmd: '102', items }], clusterSeqs: { orderSeqs: {}, dealSeqs: { 1: 2600 } } } })
    for (let i = 0; i < 10; i += 1) await Promise.resolve()
    expect(fake.callsOf('trade_merge_records')).toHaveLength(atOnce)
    await vi.advanceTimersByTimeAsync(10)
    expect(fake.callsOf('trade_merge_records')).toHaveLength(6)
    expect(store.writes.at(-1)).toBe('seq u_1 0/2600')
  })

  it('sends slices one after another when a record is in more than one of them', async () => {
    await loggedIn([1], { worker: false })
    let open: () => void = () => {}
    store.gate = new Promise((resolve) => (open = resolve))
    // without a worker nothing is collapsed: the same order twice, 600 items apart
    for (let i = 1; i <= 1200; i += 1) push(fake, 1, '101', { id: i % 600, orderSeq: i })
    await vi.advanceTimersByTimeAsync(320)
    expect(fake.callsOf('trade_merge_records')).toHaveLength(1)
    open()
    await vi.advanceTimersByTimeAsync(0)
    expect(fake.callsOf('trade_merge_records')).toHaveLength(3)
    expect(store.record('u_1', 'orders', '5')).toEqual({ id: 5, orderSeq: 605 })
  })

  it('sends slices one after another when two clusters share a trade context and an id', async () => {
    await loggedIn([1, 2])
    let open: () => void = () => {}
    store.gate = new Promise((resolve) => (open = resolve))
    // both clusters trade account u_1 on the same day: one section for both
    for (let i = 1; i <= 600; i += 1) push(fake, 1, '102', { id: `d${i}`, dealSeq: i })
    push(fake, 2, '102', { id: 'd7', dealSeq: 9, price: 2 })
    await vi.advanceTimersByTimeAsync(520)
    expect(fake.callsOf('trade_merge_records')).toHaveLength(1)
    open()
    // each slice is handed over in a task of its own
    await vi.advanceTimersByTimeAsync(5)
    expect(fake.callsOf('trade_merge_records')).toHaveLength(3)
    expect(store.record('u_1', 'deals', 'd7')).toEqual({ id: 'd7', dealSeq: 9, price: 2 })
  })

  it.each([
    ['one cluster, one context', [[1, 'u_1', ['a', 'b']], [1, 'u_1', ['c']]], true, false],
    ['two clusters with contexts of their own, the same ids', [[1, 'u_1', ['a']], [2, 'u_2', ['a']]], true, false],
    ['two clusters sharing a context, other ids', [[1, 'u_1', ['a']], [2, 'u_1', ['b']]], true, false],
    ['two clusters sharing a context and an id', [[1, 'u_1', ['a']], [2, 'u_1', ['a']]], true, true],
    ['one cluster, not collapsed by id', [[1, 'u_1', ['a']], [1, 'u_1', ['a']]], false, true],
  ] as const)('finds records in two slices: %s', (_name, slices, onePerCluster, repeats) => {
    const made = slices.map(([cluster, account, ids]) => ({
      cluster,
      key: { security: '模拟证券', account, tradeDate: '20250102' },
      section: 'deals' as const,
      records: ids.map((id) => [id, { id }] as [string, Record<string, unknown>]),
    }))
    expect(slicesRepeat(made, onePerCluster)).toBe(repeats)
  })

  it('flushes pending pushes to storage before a disconnect, without delivering them', async () => {
    const { link, delivered } = await loggedIn([1])
    push(fake, 1, '101', { id: 1, orderSeq: 1 })
    await vi.advanceTimersByTimeAsync(0)
    await link.disconnect(1)
    expect(store.writes).toEqual(['merge orders u_1 1', 'seq u_1 1/0'])
    expect(delivered).toEqual([])
    expect(fake.callsOf('ws_disconnect')).toEqual([{ cluster: 1 }])
  })

  it('still disconnects and logs out when the cache cannot be written, and says why', async () => {
    const { link, workers } = await loggedIn([1, 2])
    store.failWrites = '锁定数据库失败: poisoned'
    push(fake, 1, '101', { id: 1 })
    await vi.advanceTimersByTimeAsync(520)
    await expect(link.disconnect(2)).rejects.toBe('锁定数据库失败: poisoned')
    expect(link.getConnectedClusters()).toEqual([1])
    await expect(link.disconnectAll()).rejects.toBe('锁定数据库失败: poisoned')
    expect(link.getConnectionStatus()).toBe(false)
    expect(fake.callsOf('ws_disconnect_all')).toHaveLength(1)
    expect(workers[0]!.terminated).toBe(true)
  })

  it('writes the pending pushes when the server drops the last cluster', async () => {
    await loggedIn([1])
    push(fake, 1, '102', { id: 'x', dealSeq: 8 })
    await vi.advanceTimersByTimeAsync(0)
    fake.deliver('ws_disconnected', { cluster: 1, reason: '连接断开，请重新登录', generation: 1 })
    await vi.advanceTimersByTimeAsync(0)
    expect(store.writes).toEqual(['merge deals u_1 x', 'seq u_1 0/8'])
  })

  it('without a worker buffers for 300 ms, stores, then delivers', async () => {
    const { delivered } = await loggedIn([1], { worker: false })
    push(fake, 1, '101', { id: 1, orderSeq: 1 })
    push(fake, 1, '101', { id: 1, status: 2 })
    await vi.advanceTimersByTimeAsync(299)
    expect(store.writes).toEqual([])
    await vi.advanceTimersByTimeAsync(20)
    expect(store.writes).toEqual(['merge orders u_1 1,1', 'seq u_1 1/0'])
    expect(delivered).toEqual([[{ id: 1, orderSeq: 1, _cluster: 1 }, { id: 1, status: 2, _cluster: 1 }]])
  })

  it.each([
    ['fails', (w: InProcessWorker) => w.crash('out of memory'), 0, `${WORKER_FAILED}: out of memory`],
    ['hangs', (w: InProcessWorker) => void (w.silent = true), FLUSH_ANSWER_LIMIT_MS, WORKER_SILENT],
  ])('when the push worker %s, a waiting flush fails with the reason and the log-out still ends', async (how, breakIt, wait, text) => {
    const { link, workers } = await loggedIn([1])
    push(fake, 1, '101', { id: 1, orderSeq: 1 })
    await vi.advanceTimersByTimeAsync(0)
    const worker = workers[0]!
    if (how === 'hangs') breakIt(worker)
    const flushed = link.flushPending()
    if (how === 'fails') breakIt(worker)
    await vi.advanceTimersByTimeAsync(wait)
    await expect(flushed).resolves.toBe(text)
    expect(worker.terminated).toBe(true)
    // Later pushes take the way without a worker and are stored, without
    // raising the stored number past the record the worker held.
    push(fake, 1, '101', { id: 2, orderSeq: 2 })
    await vi.advanceTimersByTimeAsync(320)
    expect(store.writes.slice(-1)).toEqual(['merge orders u_1 2'])
    expect(store.sequences.get('模拟证券|u_1|20250102|1')?.order_seq ?? 0).toBeLessThan(2)
    // A failure during a flush, which comes before a close, asks for nothing now.
    expect(fake.callsOf('ws_request')).toEqual([])
    await expect(link.disconnectAll()).resolves.toBeUndefined()
    expect(fake.callsOf('ws_disconnect_all')).toHaveLength(1)
  })

  it('after the push worker fails with records in hand, the servers are asked for them again', async () => {
    const { link, workers, delivered } = await loggedIn([1])
    // The servers as the simulator plays them: the answer, then every order above the number asked for.
    const orders = [
      { id: 1, status: 1, orderSeq: 5 },
      { id: 2, status: 1, orderSeq: 6 },
      { id: 3, status: 2, orderSeq: 7 },
      { id: 4, status: 1, orderSeq: 8 },
    ]
    fake.handlers.ws_request = ({ cmd, data, cluster }) => {
      if (cmd !== '05') throw `unexpected ${cmd}`
      const above = (data as { orderSeq: number }).orderSeq
      setTimeout(() => {
        for (const order of orders) if (order.orderSeq > above) push(fake, cluster as number, '101', order)
      }, 10)
      return { orderSeq: 8, dealSeq: 0 }
    }
    push(fake, 1, '101', orders[0])
    await vi.advanceTimersByTimeAsync(520)
    expect(store.sequences.get('模拟证券|u_1|20250102|1')).toEqual({ order_seq: 5, deal_seq: 0 })
    // Two records in the worker's hands when it fails, one more afterwards.
    push(fake, 1, '101', orders[1])
    push(fake, 1, '101', orders[2])
    await vi.advanceTimersByTimeAsync(0)
    workers[0]!.crash('out of memory')
    push(fake, 1, '101', orders[3])
    await vi.advanceTimersByTimeAsync(1000)
    expect(fake.callsOf('ws_request')).toEqual([{ cmd: '05', data: { orderSeq: 5, dealSeq: 0 }, cluster: 1 }])
    for (const { id, status } of orders) expect(store.record('u_1', 'orders', String(id))).toMatchObject({ id, status })
    expect(new Set(delivered.flat().map((item) => (item as { id: number }).id))).toEqual(new Set([1, 2, 3, 4]))
    // Nothing stored after the failure moves the number: a crash now still leaves the next login asking from 5.
    expect(store.sequences.get('模拟证券|u_1|20250102|1')).toEqual({ order_seq: 5, deal_seq: 0 })
    await expect(link.disconnectAll()).resolves.toBeUndefined()
    expect(store.sequences.get('模拟证券|u_1|20250102|1')).toEqual({ order_seq: 5, deal_seq: 0 })
  })

  it('delivers every batch even when frames lag behind', async () => {
    const { delivered } = await loggedIn([1])
    push(fake, 1, '101', { id: 1 })
    await vi.advanceTimersByTimeAsync(500)
    push(fake, 1, '101', { id: 2 })
    await vi.advanceTimersByTimeAsync(520)
    expect(delivered.flat()).toEqual([
      { id: 1, _cluster: 1 },
      { id: 2, _cluster: 1 },
    ])
  })
})

describe('merged list pushes', () => {
  it('merge positions by code and market into one notice 2 s after the first push', async () => {
    const { link } = await loggedIn([1])
    const seen: unknown[] = []
    link.on('161', 'storeList', (v) => seen.push(v))
    push(fake, 1, '161', { positions: [{ code: '600000', market: 1, total: 100 }] })
    await vi.advanceTimersByTimeAsync(1000)
    push(fake, 1, '161', { positions: [{ code: '600000', market: 1, sellable: 80 }, { code: '000001', market: 2 }] })
    push(fake, 1, '161', { nothing: true })
    await vi.advanceTimersByTimeAsync(999)
    expect(seen).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(seen).toEqual([
      [
        { code: '000001', market: 2 },
        { code: '600000', market: 1, total: 100, sellable: 80 },
      ],
    ])
    expect(store.writes).toEqual([])
  })

  it('keeps funds per cluster and algorithm orders marked with their cluster', async () => {
    const { link } = await loggedIn([1, 2])
    const funds: unknown[] = []
    const algos: unknown[] = []
    link.on('151', 'fund', (v) => funds.push(v))
    link.on('203', 'algo', (v) => algos.push(v))
    push(fake, 1, '151', { asset: [{ buyingPower: 1 }] })
    push(fake, 1, '151', { asset: [{ totalAsset: 5 }] })
    push(fake, 2, '151', {})
    push(fake, 2, '203', { id: 9, state: 1 })
    push(fake, 1, '203', { algoOrders: [{ id: 9, state: 2 }] })
    await vi.advanceTimersByTimeAsync(2000)
    expect(funds).toEqual([{ 1: [{ buyingPower: 1, totalAsset: 5 }], 2: [{}] }])
    // The same id on two clusters is two parent orders.
    expect(algos).toEqual([[{ id: 9, state: 2, _cluster: 1 }, { id: 9, state: 1, _cluster: 2 }]])
  })

  it('formats index pushes at once', async () => {
    const { link } = await loggedIn([1])
    const seen: unknown[] = []
    link.on('091', 'footerIndex', (v) => seen.push(v))
    push(fake, 1, '091', { code: '000001', current: 3100, preClose: 3000, count: 100, rate: 3.33, amount: 123456789 })
    push(fake, 1, '091', { code: '399001', current: 9, preClose: 10, count: -1, rate: -10, amount: 56_780_000 })
    push(fake, 1, '091', { code: '399006', current: 5, preClose: 5, count: 0, rate: 0, amount: 0 })
    expect(seen).toEqual([
      { code: '000001', current: 3100, preClose: 3000, count: '+100', rate: '+3.33', amount: '1.23 亿', color: 'var(--footerRedColor)' },
      { code: '399001', current: 9, preClose: 10, count: -1, rate: -10, amount: '5678.00 万', color: 'var(--footerGreenColor)' },
      { code: '399006', current: 5, preClose: 5, count: 0, rate: 0, amount: '0.00 万', color: 'var(--footerColor)' },
    ])
  })
})

describe('runLimited', () => {
  it('sends in turns: a timer task each, the next set only after the one before was handed over, answers not waited for', async () => {
    const inTurns = sendInTurns()
    const log: string[] = []
    const timer = globalThis.setTimeout
    const spy = vi.spyOn(globalThis, 'setTimeout').mockImplementation(((fn: () => void, ms?: number) => {
      log.push('timer')
      return timer(fn, ms)
    }) as typeof setTimeout)
    try {
      void inTurns(() => {
        log.push('a')
        return new Promise<string>(() => {}) // never answered
      })
      const second = inTurns((): Promise<string> => {
        log.push('b')
        throw new Error('cannot serialise')
      })
      second.catch(() => {})
      const third = inTurns(async () => {
        log.push('c')
        return 'c answered'
      })
      await vi.runAllTimersAsync()
      expect(log).toEqual(['timer', 'a', 'timer', 'b', 'timer', 'c'])
      await expect(second).rejects.toThrow('cannot serialise')
      await expect(third).resolves.toBe('c answered')
    } finally {
      spy.mockRestore()
    }
  })

  it('keeps at most the limit on their way, starts nothing after a failure and rejects with it once all have settled', async () => {
    const started: number[] = []
    const settled: number[] = []
    const answers: (() => void)[] = []
    const call = (n: number, fails = false) => () => {
      started.push(n)
      return new Promise<void>((resolve, reject) =>
        answers.push(() => {
          settled.push(n)
          if (fails) reject(new Error(`slice ${n}`))
          else resolve()
        }),
      )
    }
    const outcome = runLimited([call(1), call(2, true), call(3), call(4)], 2).then(
      () => 'resolved',
      (error: Error) => error.message,
    )
    let done = false
    void outcome.then(() => (done = true))
    await Promise.resolve()
    expect(started).toEqual([1, 2])
    answers[1]!() // 2 fails while 1 is still on its way
    for (let i = 0; i < 5; i += 1) await Promise.resolve()
    expect(started).toEqual([1, 2])
    expect(done).toBe(false)
    answers[0]!()
    expect(await outcome).toBe('slice 2')
    expect(started).toEqual([1, 2])
    expect(settled).toEqual([2, 1])
  })
})
