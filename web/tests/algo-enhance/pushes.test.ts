import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { pageBus } from '../../src/core/pageBus'
import { ENHANCE_PARENT_LIST } from '../../src/trading/algoEnhance'
import { installFakeNative, removeFakeNative, type FakeNative } from '../core/fakeNative'
import { connectable, makeLink, push } from '../core/linkTestSupport'

let fake: FakeNative

type Row = { _cluster?: number }
const byCluster = (list: unknown) => [...(list as Row[])].sort((a, b) => Number(a._cluster) - Number(b._cluster))

beforeEach(() => {
  vi.useFakeTimers()
  fake = installFakeNative()
  connectable(fake)
})
afterEach(() => {
  vi.useRealTimers()
  removeFakeNative()
  pageBus.clear()
})

describe('T0 parent-order pushes', () => {
  it('reach the T0 list as the whole merged list, at most every 2 s, apart from the other parent orders', async () => {
    const { link, cache } = makeLink()
    for (const c of [1, 2]) await link.connect(`ws://${c}`, c)
    cache.setContexts([1, 2].map((cluster) => ({ cluster, security: '模拟证券', account: 'u_1', tradeDate: '20250102' })))
    const delivered: unknown[] = []
    link.on(ENHANCE_PARENT_LIST.pushCmd, ENHANCE_PARENT_LIST.subscriber, (v) => delivered.push(v))

    // One parent order as the whole data, and a list of them.
    push(fake, 2, '206', { id: 5, algoOrderId: 5, status: 3, expoQuantity: 100 })
    push(fake, 1, '206', { algoOrders: [{ id: 5, algoOrderId: 5, status: 2 }] })
    push(fake, 1, '203', { algoOrders: [{ id: 8, algoOrderId: 8, status: 3 }] })
    await vi.advanceTimersByTimeAsync(1000)
    expect(delivered).toEqual([])
    await vi.advanceTimersByTimeAsync(1000)
    expect(delivered).toHaveLength(1)
    expect(byCluster(delivered[0])).toEqual([
      { id: 5, algoOrderId: 5, status: 2, _cluster: 1 },
      { id: 5, algoOrderId: 5, status: 3, expoQuantity: 100, _cluster: 2 },
    ])

    push(fake, 2, '206', { algoOrders: [{ id: 5, algoOrderId: 5, status: 5 }] })
    await vi.advanceTimersByTimeAsync(2000)
    expect(delivered).toHaveLength(2)
    expect(byCluster(delivered[1])).toEqual([
      { id: 5, algoOrderId: 5, status: 2, _cluster: 1 },
      { id: 5, algoOrderId: 5, status: 5, expoQuantity: 100, _cluster: 2 },
    ])
  })
})
