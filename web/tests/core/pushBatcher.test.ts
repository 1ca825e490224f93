import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { BATCH_PART_ITEMS, PushBatcher, splitResults, type WorkerOutbound } from '../../src/workers/pushBatcher'

let sent: WorkerOutbound[]
let batcher: PushBatcher

beforeEach(() => {
  vi.useFakeTimers()
  sent = []
  batcher = new PushBatcher((m) => sent.push(m))
})
afterEach(() => vi.useRealTimers())

const data = (cmd: string, item: Record<string, unknown>, cluster: number | null = 1) =>
  batcher.handle({ type: 'data', cmd, data: item, cluster })

describe('push worker batching', () => {
  it('with prewrites, hands what came in to be written every interval and the batch for delivery only', () => {
    batcher.handle({ type: 'config', config: { prewrite: 100 } })
    data('101', { id: 7, status: 1, orderSeq: 1 })
    data('17', { text: 'log a' })
    vi.advanceTimersByTime(100)
    expect(sent).toEqual([
      { type: 'prewrite', results: [{ cmd: '101', items: [{ id: 7, status: 1, orderSeq: 1 }] }, { cmd: '17', items: [{ text: 'log a' }] }] },
    ])
    vi.advanceTimersByTime(50)
    data('101', { id: 8, orderSeq: 2 })
    data('101', { id: 7, status: 2 })
    vi.advanceTimersByTime(100)
    // only what changed, as it stands now
    expect(sent[1]).toEqual({
      type: 'prewrite',
      results: [{ cmd: '101', items: [{ id: 8, orderSeq: 2 }, { id: 7, status: 2, orderSeq: 1 }] }],
    })
    vi.advanceTimersByTime(200)
    data('17', { text: 'log b' })
    vi.advanceTimersByTime(50)
    // the batch: first the last prewrite, then every item for delivery, written already
    expect(sent.slice(2)).toEqual([
      { type: 'prewrite', results: [{ cmd: '17', items: [{ text: 'log b' }] }] },
      {
        type: 'batch',
        results: [
          { cmd: '101', items: [{ id: 7, status: 2, orderSeq: 1 }, { id: 8, orderSeq: 2 }] },
          { cmd: '17', items: [{ text: 'log a' }, { text: 'log b' }] },
        ],
        clusterSeqs: { orderSeqs: { 1: 2 }, dealSeqs: {} },
        stored: true,
      },
    ])
    // a batch sent before any prewrite is written as a whole, as without them
    sent = []
    data('101', { id: 9 })
    batcher.handle({ type: 'flush' })
    expect(sent).toEqual([
      { type: 'batch', results: [{ cmd: '101', items: [{ id: 9 }] }], clusterSeqs: { orderSeqs: {}, dealSeqs: {} } },
      { type: 'flush-done' },
    ])
    vi.advanceTimersByTime(1000)
    expect(sent).toHaveLength(2)
  })

  it('collapses pushes of one id within the interval, later fields winning', () => {
    data('101', { id: 7, status: 1, price: 100 })
    vi.advanceTimersByTime(200)
    data('101', { id: 7, status: 2 })
    data('101', { id: 7, dealQty: 300 })
    vi.advanceTimersByTime(299)
    expect(sent).toEqual([])
    vi.advanceTimersByTime(1)
    expect(sent).toEqual([
      {
        type: 'batch',
        results: [{ cmd: '101', items: [{ id: 7, status: 2, price: 100, dealQty: 300 }] }],
        clusterSeqs: { orderSeqs: {}, dealSeqs: {} },
      },
    ])
  })

  it('keeps the same id of two clusters apart and orders commands and items by arrival', () => {
    data('17', { text: 'log a' })
    data('102', { id: 'd1' }, 2)
    data('101', { id: 1 }, 1)
    data('101', { id: 1 }, 2)
    data('101', { note: 'no id' })
    data('102', { id: 'd2' }, 2)
    data('17', { text: 'log b' })
    vi.advanceTimersByTime(500)
    const batch = sent[0] as Extract<WorkerOutbound, { type: 'batch' }>
    expect(batch.results).toEqual([
      { cmd: '102', items: [{ id: 'd1' }, { id: 'd2' }] },
      { cmd: '101', items: [{ id: 1 }, { id: 1 }, { note: 'no id' }] },
      { cmd: '17', items: [{ text: 'log a' }, { text: 'log b' }] },
    ])
  })

  it('reports the highest non-zero sequence per cluster and then forgets it', () => {
    data('101', { id: 1, orderSeq: 12 }, 1)
    data('101', { id: 2, orderSeq: 9 }, 1)
    data('102', { id: 3, dealSeq: '15' }, 2)
    data('102', { id: 4, dealSeq: 0 }, 1)
    data('101', { id: 5, orderSeq: 99 }, null)
    vi.advanceTimersByTime(500)
    expect((sent[0] as { clusterSeqs: unknown }).clusterSeqs).toEqual({ orderSeqs: { 1: 12 }, dealSeqs: { 2: 15 } })
    data('101', { id: 1, orderSeq: 3 }, 1)
    vi.advanceTimersByTime(500)
    expect((sent[1] as { clusterSeqs: unknown }).clusterSeqs).toEqual({ orderSeqs: { 1: 3 }, dealSeqs: {} })
  })

  it('does not restart the timer for later items', () => {
    data('101', { id: 1 })
    vi.advanceTimersByTime(400)
    data('101', { id: 2 })
    vi.advanceTimersByTime(100)
    expect(sent).toHaveLength(1)
  })

  it('flush sends at once and answers flush-done; an empty flush sends only flush-done', () => {
    data('101', { id: 1 })
    batcher.handle({ type: 'flush' })
    expect(sent.map((m) => m.type)).toEqual(['batch', 'flush-done'])
    vi.advanceTimersByTime(1000)
    batcher.handle({ type: 'flush' })
    expect(sent.map((m) => m.type)).toEqual(['batch', 'flush-done', 'flush-done'])
  })

  it('reset drops items and numbers; config changes later intervals', () => {
    data('101', { id: 1, orderSeq: 5 })
    batcher.handle({ type: 'reset' })
    vi.advanceTimersByTime(1000)
    expect(sent).toEqual([])
    batcher.handle({ type: 'config', config: { interval: 50 } })
    data('101', { id: 2 })
    vi.advanceTimersByTime(50)
    expect(sent).toHaveLength(1)
  })
})

describe('large batches', () => {
  it('go out in parts of at most BATCH_PART_ITEMS items, in order, the numbers with the last part', () => {
    const n = BATCH_PART_ITEMS * 2 + 500
    for (let i = 0; i < n; i += 1) data(i % 2 ? '101' : '102', { id: i, orderSeq: i % 2 ? i : 0, dealSeq: i % 2 ? 0 : i })
    vi.advanceTimersByTime(500)
    expect(sent.map((m) => m.type)).toEqual(['batch-part', 'batch-part', 'batch'])
    const parts = sent as Extract<WorkerOutbound, { results: unknown }>[]
    expect(parts.map((m) => m.results.reduce((sum, r) => sum + r.items.length, 0))).toEqual([1000, 1000, 500])
    // Joined back, the parts are the batch a single message would have held.
    const ids = (cmd: string) => parts.flatMap((m) => m.results.filter((r) => r.cmd === cmd).flatMap((r) => r.items.map((x) => x.id)))
    expect(ids('102')).toEqual(Array.from({ length: n / 2 }, (_, k) => 2 * k))
    expect(ids('101')).toEqual(Array.from({ length: n / 2 }, (_, k) => 2 * k + 1))
    expect(parts[0]!.results.map((r) => r.cmd)).toEqual(['102'])
    expect(parts[1]!.results.map((r) => r.cmd)).toEqual(['102', '101'])
    expect((sent[2] as { clusterSeqs: unknown }).clusterSeqs).toEqual({ orderSeqs: { 1: n - 1 }, dealSeqs: { 1: n - 2 } })
  })

  it('splitResults cuts across commands and keeps small batches whole', () => {
    const r = (cmd: string, k: number) => ({ cmd, items: Array.from({ length: k }, (_, i) => ({ i })) })
    expect(splitResults([r('a', 2)], 3)).toEqual([[r('a', 2)]])
    expect(splitResults([r('a', 2), r('b', 2)], 3).map((p) => p.map((x) => [x.cmd, x.items.length]))).toEqual([
      [['a', 2], ['b', 1]],
      [['b', 1]],
    ])
    expect(splitResults([r('a', 3)], 3)).toEqual([[r('a', 3)]])
    expect(splitResults([], 3)).toEqual([])
  })
})

describe('a list of pushes in one message', () => {
  it('batches like the same pushes sent one by one', () => {
    const one: unknown[] = []
    const many: unknown[] = []
    const single = new PushBatcher((m) => one.push(m))
    const listed = new PushBatcher((m) => many.push(m))
    const items = [
      { cmd: '101', data: { id: 'a', orderSeq: 3 }, cluster: 1 },
      { cmd: '102', data: { id: 'b', dealSeq: 2 }, cluster: 2 },
      { cmd: '101', data: { id: 'c', orderSeq: 4 }, cluster: 1 },
    ]
    for (const i of items) single.handle({ type: 'data', ...i })
    listed.handle({ type: 'data-list', list: items })
    single.handle({ type: 'flush' })
    listed.handle({ type: 'flush' })
    expect(many).toEqual(one)
    expect(one.length).toBeGreaterThan(0)
  })
})
