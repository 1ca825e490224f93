import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { TRADE_CONTEXT_INCOMPLETE, TradeCache, recordsOfRows } from '../../src/core/tradeCache'
import { installFakeNative, removeFakeNative, type FakeNative } from './fakeNative'
import { FakeTradeStore } from './fakeTradeStore'
import { answerPage } from './rowsAnswer'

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
    // the head of one key is not the head of the list: nothing shows early
    const heads: unknown[] = []
    const list = await cache.queryRecords('orders', { sortField: 'entrustTime', sort: 'asc', status: [] }, (h) => heads.push(h))
    expect(heads).toEqual([])
    expect(list.map((r) => [r.id, r._cluster, r._account])).toEqual([
      ['d', 2, 'u_2'],
      ['b', 1, 'u_1'],
      ['c', 2, 'u_2'],
      ['a', 1, 'u_1'],
    ])
    expect(fake.callsOf('trade_query_records')[0]).toMatchObject({ pageSize: 1000, page: 1, status: null, sortDirection: 'asc' })
  })

  it('shows the head of a long list of one key at once, then reads the whole list in pages side by side', async () => {
    cache.setContexts([{ cluster: 1, security: 'B', account: 'u_1', tradeDate: '20250102' }])
    const count = 75_000
    // newest first, as the native cache answers a descending sort
    const list = Array.from({ length: count }, (_, i) => ({ id: String(i), data: { dealTime: count - i } }))
    const reads: number[][] = []
    let inFlight = 0
    let mostInFlight = 0
    fake.handlers.trade_query_records = async (a) => {
      const [page, size] = [a.page as number, a.pageSize as number]
      reads.push([page, size])
      // a newer record written after the first page was read shifts the later ones by one
      if (reads.length === 3) list.unshift({ id: 'new', data: { dealTime: count + 1 } })
      const records = structuredClone(list.slice((page - 1) * size, page * size))
      const answer = answerPage(a, records, list.length, page, size)
      // the native cache's kept order: a write drops it, the next read keeps another
      const order = reads.length >= 3 ? 8 : 7
      inFlight += 1
      mostInFlight = Math.max(mostInFlight, inFlight)
      await new Promise((resolve) => setTimeout(resolve, 1))
      inFlight -= 1
      return { ...(answer as object), order }
    }
    let readsAtHead: number[][] = []
    let head: { id: string }[] = []
    const rows = await cache.queryRecords('deals', { sortField: 'dealTime' }, (first) => {
      head = first
      readsAtHead = [...reads]
    })
    expect(readsAtHead).toEqual([[1, 1000]])
    expect(head.map((r) => r.id)).toEqual(Array.from({ length: 1000 }, (_, i) => String(i)))
    // every record once and in order, the one written meanwhile on top
    expect(rows.map((r) => r.id)).toEqual(['new', ...Array.from({ length: count }, (_, i) => String(i))])
    // six pages planned from the head's total side by side, read again one
    // after another as the write changed the order they were cut from, a
    // seventh for the longer list
    expect(reads.slice(1).map(([page]) => page)).toEqual([1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 7])
    expect(mostInFlight).toBeGreaterThan(1)
  })

  it.each([
    ['cut from one kept order', () => 7, false],
    ['cut from a newer order after a write shifted them', (page: number) => (page >= 2 ? 8 : 7), true],
    ['with no order kept', () => 0, true],
  ])('joins the pages of a long list %s, each record once', async (_name, orderOf, shifted) => {
    cache.setContexts([{ cluster: 1, security: 'B', account: 'u_1', tradeDate: '20250102' }])
    const count = 30_000
    const list = Array.from({ length: count }, (_, i) => ({ id: String(i), data: { dealTime: count - i } }))
    let pagesRead = 0
    fake.handlers.trade_query_records = (a) => {
      const [page, size] = [a.page as number, a.pageSize as number]
      // a record written after the first full page moves the later ones on by one
      if (size === 12_500 && (pagesRead += 1) === 2 && shifted) list.unshift({ id: 'new', data: { dealTime: count + 1 } })
      const answer = answerPage(a, structuredClone(list.slice((page - 1) * size, page * size)), list.length, page, size)
      return { ...(answer as object), order: orderOf(page) }
    }
    const ids = (await cache.queryRecords('deals', { sortField: 'dealTime' })).map((r) => r.id)
    // read again after the write, the list may have its new record too
    expect(new Set(ids).size).toBe(ids.length)
    expect(ids.filter((id) => id !== 'new')).toEqual(Array.from({ length: count }, (_, i) => String(i)))
  })

  it.each([
    ['from the order the head was cut from, begins with the head\'s own records', 7, true],
    ['from a newer order, has records of its own', 8, false],
  ])('a long list read %s', async (_name, pagesOrder, same) => {
    cache.setContexts([{ cluster: 1, security: 'B', account: 'u_1', tradeDate: '20250102' }])
    const count = 20_000
    const list = Array.from({ length: count }, (_, i) => ({ id: String(i), data: { dealTime: count - i } }))
    fake.handlers.trade_query_records = (a) => {
      const [page, size] = [a.page as number, a.pageSize as number]
      const answer = answerPage(a, structuredClone(list.slice((page - 1) * size, page * size)), list.length, page, size)
      return { ...(answer as object), order: size === 1000 ? 7 : pagesOrder }
    }
    let head: unknown[] = []
    const rows = await cache.queryRecords('deals', { sortField: 'dealTime' }, (first) => (head = first))
    expect(head).toHaveLength(1000)
    expect(rows.map((r) => r.id)).toEqual(list.map((r) => r.id))
    expect(rows.slice(0, 1000).every((row, i) => row === head[i])).toBe(same)
    expect(rows.slice(0, 1000).some((row, i) => row === head[i])).toBe(same)
  })

  it('reads a long list again in order when a write fell between its pages answered out of order, missing no record', async () => {
    cache.setContexts([{ cluster: 1, security: 'B', account: 'u_1', tradeDate: '20250102' }])
    const count = 30_000
    const list = Array.from({ length: count }, (_, i) => ({ id: String(i), data: { dealTime: count - i } }))
    let serial = 7
    let written = false
    let releasePage2 = () => {}
    const page3Cut = new Promise<void>((resolve) => (releasePage2 = resolve))
    const cut = (a: Record<string, unknown>) => {
      const [page, size] = [a.page as number, a.pageSize as number]
      const answer = answerPage(a, structuredClone(list.slice((page - 1) * size, page * size)), list.length, page, size)
      return { ...(answer as object), order: serial }
    }
    fake.handlers.trade_query_records = async (a) => {
      // side by side, page 2 is cut after page 3 and after a new record on top
      if (a.pageSize === 12_500 && a.page === 2 && !written) {
        await page3Cut
        written = true
        list.unshift({ id: 'new', data: { dealTime: count + 1 } })
        serial = 8
      }
      const answer = cut(a)
      if (a.pageSize === 12_500 && a.page === 3) releasePage2()
      return answer
    }
    const ids = (await cache.queryRecords('deals', { sortField: 'dealTime' })).map((r) => r.id)
    expect(written).toBe(true)
    expect(new Set(ids).size).toBe(ids.length)
    expect(ids.filter((id) => id !== 'new')).toEqual(Array.from({ length: count }, (_, i) => String(i)))
  })

  it('reads no page past a long list that ends on a full page and did not grow', async () => {
    cache.setContexts([{ cluster: 1, security: 'B', account: 'u_1', tradeDate: '20250102' }])
    const list = Array.from({ length: 50_000 }, (_, i) => ({ id: String(i), data: { dealTime: 50_000 - i } }))
    fake.handlers.trade_query_records = (a) => {
      const [page, size] = [a.page as number, a.pageSize as number]
      return answerPage(a, structuredClone(list.slice((page - 1) * size, page * size)), list.length, page, size)
    }
    const rows = await cache.queryRecords('deals', { sortField: 'dealTime' })
    expect(rows).toHaveLength(50_000)
    expect(fake.callsOf('trade_query_records').map((a) => [a.page, a.pageSize])).toEqual([
      [1, 1000],
      [1, 12_500],
      [2, 12_500],
      [3, 12_500],
      [4, 12_500],
    ])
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

  it('reads a page in rows back to the records, as parsing each record would give them', () => {
    // the native cache's own text for such a page
    const page = JSON.parse(
      '{"keys":[["a","b"],["__proto__","x"],[]],"rows":[0,"1",1,"名",-1,"2","text",0,"3",null,{"n":[1]},' +
        '1,"4",{"polluted":true},2,2,"5",-1,"6",[1,2]],"total":6,"page":1,"page_size":1000}',
    )
    const records = recordsOfRows(page)
    expect(records).toEqual([
      { id: '1', data: { a: 1, b: '名' } },
      { id: '2', data: 'text' },
      { id: '3', data: { a: null, b: { n: [1] } } },
      { id: '4', data: JSON.parse('{"__proto__":{"polluted":true},"x":2}') },
      { id: '5', data: {} },
      { id: '6', data: [1, 2] },
    ])
    // member order as in the text; a __proto__ member is the record's own data
    expect(Object.keys(records[0]!.data as object)).toEqual(['a', 'b'])
    const odd = records[3]!.data as Record<string, unknown>
    expect(Object.keys(odd)).toEqual(['__proto__', 'x'])
    expect(Object.getPrototypeOf(odd)).toBe(Object.prototype)
    expect(({} as Record<string, unknown>).polluted).toBeUndefined()
    expect(recordsOfRows(null)).toEqual([])
    // a page cut short or naming a shape it lacks is refused whole
    for (const rows of [[0, '1', 1], [3, '1'], [-1, '1']])
      expect(() => recordsOfRows({ keys: [['a', 'b']], rows, total: 1, page: 1, page_size: 1000 })).toThrow('记录分页数据不完整')
  })

  it('reads any member name as that name, with room for the members a caller adds after them', () => {
    const names = ['a"} ; globalThis.__ran = 1; ({"', '\\', 'x\u2028y', '}', 'id', 'constructor', '0']
    const page = { keys: [names], rows: [0, '7', 1, 2, 3, 4, 'stored', 6, 7], total: 1, page: 1, page_size: 1000 }
    // made by the compiled literal, not member by member
    const define = vi.spyOn(Object, 'defineProperty')
    const records = recordsOfRows(page, (id, data) => Object.assign(data as object, { id, extra: true }), ['id', 'extra'])
    expect(define).not.toHaveBeenCalled()
    define.mockRestore()
    expect((globalThis as Record<string, unknown>).__ran).toBeUndefined()
    const record = records[0] as Record<string, unknown>
    expect(Object.keys(record)).toEqual(['0', ...names.slice(0, 6), 'extra'])
    expect(names.map((name) => record[name])).toEqual([1, 2, 3, 4, '7', 6, 7])
    expect(record.extra).toBe(true)
    expect(Object.getPrototypeOf(record)).toBe(Object.prototype)
    // the same shape again, on a later page, reads alike
    const again = recordsOfRows(page, (id, data) => ({ id, data }))
    expect(again).toEqual([{ id: '7', data: Object.fromEntries(names.map((name, k) => [name, page.rows[k + 2]])) }])
  })

  it('refuses a context without its trade date and keeps the old ones', () => {
    expect(() => cache.setContexts([{ cluster: 1, security: 'B', account: 'u_1', tradeDate: '' }])).toThrow(
      TRADE_CONTEXT_INCOMPLETE,
    )
    expect(cache.getContexts()).toHaveLength(2)
  })
})
