// The link's events taken in by the push worker from the program's feed: the
// same guarantees as page events (stored, then delivered; flushed before a
// close; nothing lost when the feed or the worker fails).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { pageBus } from '../../src/core/pageBus'
import { CommandCode } from '../../src/core/protocol'
import type { FakeNative } from './fakeNative'
import type { FakeTradeStore } from './fakeTradeStore'
import { makeFeedLink, fakeLinkNative, removeFakeLinkNative } from './linkTestSupport'

let fake: FakeNative
let store: FakeTradeStore

beforeEach(() => {
  ;({ fake, store } = fakeLinkNative())
})
afterEach(removeFakeLinkNative)

async function loggedIn() {
  const made = makeFeedLink(fake)
  await made.link.connect('ws://1', 1)
  made.cache.setContexts([{ cluster: 1, security: '模拟证券', account: 'u_1', tradeDate: '20250102' }])
  await vi.advanceTimersByTimeAsync(0)
  const delivered: unknown[][] = []
  made.link.on('101', 'orders', (items) => delivered.push(items as unknown[]))
  return { ...made, delivered }
}

describe('the link events feed', () => {
  it('brings pushes to the worker, not the page, stored before their numbers; other events reach the page', async () => {
    const { link, feed, delivered } = await loggedIn()
    expect(feed.token).toBe('t1')
    expect(feed.names).toEqual(new Set(['ws_push', 'ws_push_error', 'ws_disconnected', 'ws_heartbeat']))
    const positions: unknown[] = []
    link.on(CommandCode.PUSH_POSITION, 'positions', (value) => positions.push(value))
    const quotes: unknown[] = []
    link.on(CommandCode.PUSH_L1_SNAP, 'quotes', (value) => quotes.push(value))
    const pushErrors: unknown[] = []
    pageBus.on('ws-push-error', (text) => pushErrors.push(text))

    feed.push(1, '101', { id: 7, status: 1, orderSeq: 2 })
    feed.push(1, '101', { id: 7, status: 2, orderSeq: 3 })
    feed.push(1, CommandCode.PUSH_POSITION, { positions: [{ code: '600000', market: 1, qty: 100 }] })
    feed.push(1, CommandCode.PUSH_L1_SNAP, { code: '600000', price: 10.5 })
    feed.offer('ws_push_error', { cluster: 1, cmd: '101', errorMsg: '推送解析失败' })
    await vi.advanceTimersByTimeAsync(0)
    // merged pushes are the page's: a quote goes to its subscribers at once
    expect(quotes).toEqual([{ code: '600000', price: 10.5 }])
    await vi.advanceTimersByTimeAsync(520)
    expect(fake.listenerCount('ws_push')).toBe(1) // still listening, for a feed that fails
    expect(store.writes).toEqual(['merge orders u_1 7', 'seq u_1 3/0'])
    expect(delivered).toEqual([[{ id: 7, status: 2, orderSeq: 3, _cluster: 1 }]])
    await vi.advanceTimersByTimeAsync(2_000)
    expect(positions).toEqual([[{ code: '600000', market: 1, qty: 100 }]])
    expect(pushErrors).toEqual(['推送解析失败'])
    // the cluster lost: the disconnect comes through the feed, the pushes before it are stored
    feed.push(1, '101', { id: 8, orderSeq: 4 })
    feed.offer('ws_disconnected', { cluster: 1, reason: '连接断开，请重新登录', generation: 1 })
    await vi.advanceTimersByTimeAsync(0)
    expect(link.getConnectionStatus()).toBe(false)
    expect(store.writes.slice(2)).toEqual(['merge orders u_1 8', 'seq u_1 4/0'])
    expect(feed.closes).toEqual(['t1'])
  })

  it('flushes what the feed holds before a close, though the worker has not pulled it yet', async () => {
    const { link, feed, workers } = await loggedIn()
    const pulled = feed.pulls.length
    // the worker's waiting pull does not see these before the flush asks
    feed.events.push(['ws_push', { cluster: 1, cmd: '102', data: { id: 'd1', dealSeq: 5 } }])
    await expect(link.flushPending()).resolves.toBeNull()
    expect(feed.pulls.slice(pulled)).toContain('mabrint://app/feed/t1/0/now')
    expect(store.writes).toEqual(['merge deals u_1 d1', 'seq u_1 0/5'])
    expect(workers[0]!.terminated).toBe(false)
  })

  it('hands the events back to the page when the feed cannot be read; none is lost, none twice', async () => {
    const { feed, delivered } = await loggedIn()
    feed.failWith = 500
    // taken by the worker's waiting pull; the pulls after it fail
    feed.push(1, '101', { id: 1, orderSeq: 1 })
    feed.push(1, '101', { id: 2, orderSeq: 2 })
    // answered 500 three times in a row: the page closes the feed and takes the events
    await vi.advanceTimersByTimeAsync(400)
    expect(feed.closes).toEqual(['t1'])
    // the worker had event 0: only event 1 comes back
    expect(feed.closedTaken).toEqual([1])
    expect(feed.token).toBeNull()
    feed.push(1, '101', { id: 3, orderSeq: 3 })
    await vi.advanceTimersByTimeAsync(520)
    expect(store.writes).toEqual(['merge orders u_1 1', 'merge orders u_1 2', 'merge orders u_1 3', 'seq u_1 3/0'])
    expect(delivered.flat()).toEqual([1, 2, 3].map((id) => ({ id, orderSeq: id, _cluster: 1 })))
  })

  it('retries a pull that failed once and goes on from where it was', async () => {
    const { feed } = await loggedIn()
    feed.failWith = 503
    feed.push(1, '101', { id: 1, orderSeq: 1 })
    await vi.advanceTimersByTimeAsync(0)
    feed.failWith = null
    await vi.advanceTimersByTimeAsync(600)
    expect(feed.closes).toEqual([])
    expect(store.writes).toEqual(['merge orders u_1 1', 'seq u_1 1/0'])
  })

  it('closes the feed when the worker fails: later events come as page events and are stored', async () => {
    const { link, feed, workers, delivered } = await loggedIn()
    fake.handlers.ws_request = () => ({})
    workers[0]!.onerror?.({ message: 'boom' })
    await vi.advanceTimersByTimeAsync(0)
    expect(feed.closes).toEqual(['t1'])
    expect(workers[0]!.terminated).toBe(true)
    feed.push(1, '101', { id: 3, orderSeq: 3 })
    await vi.advanceTimersByTimeAsync(400)
    // without the worker the numbers stay where they were: the next login asks again
    expect(store.writes).toEqual(['merge orders u_1 3'])
    expect(delivered.flat()).toEqual([{ id: 3, orderSeq: 3, _cluster: 1 }])
    expect(link.pushReceiver?.usesFeed).toBe(false)
  })

  it('stays with page events when the program has no feed', async () => {
    const { link, feed } = await loggedIn()
    expect(link.pushReceiver?.usesFeed).toBe(true)
    await link.disconnectAll()
    feed.open = () => Promise.reject('command push_feed_open not found')
    await link.connect('ws://1', 1)
    await vi.advanceTimersByTimeAsync(0)
    expect(link.pushReceiver?.usesFeed).toBe(false)
    feed.push(1, '101', { id: 9, orderSeq: 9 })
    await vi.advanceTimersByTimeAsync(520)
    expect(store.writes).toEqual(['merge orders u_1 9', 'seq u_1 9/0'])
  })
})
