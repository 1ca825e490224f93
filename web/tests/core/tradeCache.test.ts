import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { TRADE_CONTEXT_INCOMPLETE, TradeCache } from '../../src/core/tradeCache'
import { installFakeNative, removeFakeNative, type FakeNative } from './fakeNative'
import { FakeTradeStore } from './fakeTradeStore'

let fake: FakeNative
let cache: TradeCache

beforeEach(() => {
  fake = installFakeNative()
  const store = new FakeTradeStore(fake)
  cache = new TradeCache()
  cache.setContexts([
    { cluster: 1, security: 'B', account: 'u_1', tradeDate: '20250102' },
    { cluster: 2, security: 'B', account: 'u_2', tradeDate: '20250102' },
  ])
  const put = (account: string, id: string, data: Record<string, unknown>) =>
    store.records.set(`B|${account}|20250102|orders|${id}`, data)
  put('u_1', 'a', { entrustTime: 30 })
  put('u_1', 'b', { entrustTime: '10' })
  put('u_2', 'c', { entrustTime: 20 })
  put('u_2', 'd', {})
})
afterEach(() => removeFakeNative())

describe('trade cache reads', () => {
  it('sorts one list across both contexts, missing times as 0, and marks each record', async () => {
    const list = await cache.queryRecords('orders', { sortField: 'entrustTime', sort: 'asc', status: [] })
    expect(list.map((r) => [r.id, r._cluster, r._account])).toEqual([
      ['d', 2, 'u_2'],
      ['b', 1, 'u_1'],
      ['c', 2, 'u_2'],
      ['a', 1, 'u_1'],
    ])
    expect(fake.callsOf('trade_query_records')[0]).toMatchObject({ pageSize: 10000, page: 1, status: null, sortDirection: 'asc' })
  })

  it('pages until every record of a context is read', async () => {
    const store = new FakeTradeStore(fake)
    for (let i = 0; i < 10001; i++) store.records.set(`B|u_1|20250102|deals|${i}`, { n: i })
    expect(await cache.queryRecords('deals')).toHaveLength(10001)
    expect(fake.callsOf('trade_query_records').filter((a) => a.account === 'u_1').map((a) => a.page)).toEqual([1, 2])
  })

  it('finds a record in the first context that has it, data parsed from text', async () => {
    await expect(cache.findRecord('orders', 'c')).resolves.toEqual({ entrustTime: 20, id: 'c', _account: 'u_2', _cluster: 2 })
    await expect(cache.findRecord('orders', 'zz')).resolves.toBeNull()
  })

  it('reads a key shared by both clusters (one account on both centres) once, each record on its market\'s cluster', async () => {
    const store = new FakeTradeStore(fake)
    cache.setContexts([
      { cluster: 1, security: 'B', account: 'u_1', tradeDate: '20250103' },
      { cluster: 2, security: 'B', account: 'u_1', tradeDate: '20250103' },
    ])
    store.records.set('B|u_1|20250103|deals|100000001', { market: 1, dealTime: 2 })
    store.records.set('B|u_1|20250103|deals|200000001', { market: 2, dealTime: 1 })
    const list = await cache.queryRecords('deals', { sortField: 'dealTime' })
    expect(list.map((r) => [r.id, r._cluster, r._account])).toEqual([
      ['100000001', 1, 'u_1'],
      ['200000001', 2, 'u_1'],
    ])
    await expect(cache.findRecord('deals', '200000001')).resolves.toMatchObject({ _cluster: 2 })
  })

  it('refuses a context without its trade date and keeps the old ones', () => {
    expect(() => cache.setContexts([{ cluster: 1, security: 'B', account: 'u_1', tradeDate: '' }])).toThrow(
      TRADE_CONTEXT_INCOMPLETE,
    )
    expect(cache.getContexts()).toHaveLength(2)
  })
})
