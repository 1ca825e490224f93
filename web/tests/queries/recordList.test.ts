import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { RowTransaction } from '../../src/components/grid/GridView.vue'
import {
  createRecordList,
  recordMatches,
  recordQuery,
  type RecordGrid,
  type RecordKind,
  type RecordListConfig,
} from '../../src/screens/queries/recordList'
import type { FakeNative } from '../core/fakeNative'
import type { FakeTradeStore } from '../core/fakeTradeStore'
import { makeLink, push, fakeLinkNative, removeFakeLinkNative } from '../core/linkTestSupport'
import { answerQueries, context, deal, order, stored } from './support'

describe('which records a list holds', () => {
  const cases: [string, RecordKind, RecordListConfig, Record<string, unknown>, boolean][] = [
    ['any order without settings', 'orders', {}, { status: 7, channel: 9 }, true],
    ['the channel shown', 'orders', { channel: 1 }, { channel: 1, status: 0 }, true],
    ['another channel', 'orders', { channel: 1 }, { channel: 3, status: 0 }, false],
    ['a status of the list', 'orders', { status: [0, 2, 4] }, { status: 2 }, true],
    ['a status outside the list', 'orders', { status: [0, 2, 4] }, { status: 1 }, false],
    ['an option the row has', 'orders', { options: { algoOrderId: 'A1' } }, { algoOrderId: 'A1' }, true],
    ['an option the row lacks', 'orders', { options: { algoOrderId: 'A1' } }, { algoOrderId: 'A2' }, false],
    ['null and empty options are ignored', 'orders', { options: { algoOrderId: '', basketOrderId: null } }, {}, true],
    ['a filled deal', 'deals', {}, { status: 1 }, true],
    ['a partly filled deal', 'deals', {}, { status: 2 }, true],
    ['a deal record of status 0', 'deals', {}, { status: 0 }, false],
    ['a deal record without status', 'deals', {}, {}, false],
    ['a deal ignores a status setting', 'deals', { status: [0] }, { status: 1 }, true],
  ]
  it.each(cases)('%s', (_name, kind, config, record, expected) => {
    expect(recordMatches(record, kind, config)).toBe(expected)
  })

  it('asks the cache with the list settings; deals always for statuses 1 and 2', () => {
    expect(recordQuery('orders', { channel: 1, status: [0, 2, 4], options: { algoOrderId: 'A', x: '' } }, '600')).toEqual({
      keyword: '600',
      sortField: 'entrustTime',
      sort: 'descending',
      channel: 1,
      status: [0, 2, 4],
      options: { algoOrderId: 'A' },
    })
    expect(recordQuery('deals', { channel: null, options: { x: null } }, '')).toEqual({
      keyword: '',
      sortField: 'dealTime',
      sort: 'descending',
      channel: null,
      status: [1, 2],
      options: null,
    })
  })
})

describe('an order or deal list over the trade cache and the pushes', () => {
  let fake: FakeNative
  let store: FakeTradeStore

  beforeEach(() => {
    ;({ fake, store } = fakeLinkNative())
    answerQueries(fake, store)
  })
  afterEach(removeFakeLinkNative)

  async function setUp(kind: RecordKind, config: RecordListConfig, name = 'list') {
    // As the components set them up: only order lists show a failed load.
    const { link, cache } = makeLink()
    for (const c of [1, 2]) await link.connect(`ws://${c}`, c)
    cache.setContexts([context(1), context(2)])
    const updates: RowTransaction[] = []
    const refreshed: (string | undefined)[] = []
    const errors: string[] = []
    const grid: RecordGrid = {
      api: {},
      applyUpdate: (tx: RowTransaction) => void updates.push(tx),
      refreshTable: (colId?: string) => void refreshed.push(colId),
    }
    const showError = kind === 'orders' ? (t: string) => void errors.push(t) : undefined
    const written = () => link.deliveredWritten()
    const list = createRecordList({ kind, config: () => config, cache, grid: () => grid, showError, written })
    link.on(kind === 'orders' ? '101' : '102', name, list.onPush)
    const shown = () => list.getModel().getRows().map((r) => `${String(r._cluster)}:${String(r.id)}`)
    return { link, cache, list, updates, refreshed, errors, shown, grid }
  }

  const ordersConfig: RecordListConfig = { channel: 1, status: [0, 1, 2, 3, 4, 5, 6] }

  it('loads on activation, with the search text and the settings, sorted newest first', async () => {
    stored(store, 1, 'orders', [order(1, { entrustTime: 100 }), order(2, { entrustTime: 300, channel: 3 })])
    stored(store, 2, 'orders', [order(1, { entrustTime: 200, code: '000001', name: '平安银行', market: 2 })])
    const { list, shown } = await setUp('orders', ordersConfig)
    list.setActive(true)
    await vi.advanceTimersByTimeAsync(0)
    expect(shown()).toEqual(['2:1', '1:1'])
    expect(list.rows.value.map((r) => r._account)).toEqual(['u_2', 'u_1'])

    await list.search('平安')
    expect(shown()).toEqual(['2:1'])
    const last = fake.callsOf('trade_query_records').at(-1)!
    expect(last).toMatchObject({ keyword: '平安', channel: 1, status: [0, 1, 2, 3, 4, 5, 6], sortField: 'entrustTime', sortDirection: 'desc', section: 'orders' })
  })

  it('applies pushed orders incrementally while active, and ignores them while not', async () => {
    stored(store, 1, 'orders', [order(1)])
    const { list, updates, shown } = await setUp('orders', ordersConfig)
    push(fake, 1, '101', order(2, { entrustTime: 1700000100 }))
    await vi.advanceTimersByTimeAsync(520)
    expect(updates).toEqual([])

    list.setActive(true)
    await vi.advanceTimersByTimeAsync(0)
    expect(shown()).toEqual(['1:2', '1:1'])
    const loaded = list.rows.value

    push(fake, 1, '101', order(3, { entrustTime: 1700000200 }))
    push(fake, 1, '101', { id: 1, status: 2 })
    push(fake, 2, '101', order(1, { channel: 3 }))
    await vi.advanceTimersByTimeAsync(520)
    expect(updates).toHaveLength(1)
    expect(updates[0]!.add!.map((r) => r.id)).toEqual([3])
    expect(updates[0]!.update!.map((r) => [r.id, r.status, r._account])).toEqual([[1, 2, 'u_1']])
    expect(updates[0]!.remove).toEqual([])
    expect(shown()).toEqual(['1:3', '1:2', '1:1'])
    // The grid's rows change by transaction, never by a new list.
    expect(list.rows.value).toBe(loaded)

    // The same record again is no change.
    push(fake, 1, '101', { id: 1, status: 2 })
    await vi.advanceTimersByTimeAsync(520)
    expect(updates).toHaveLength(1)
  })

  it('hands an empty list its first pushed rows as a new list, later ones by transaction', async () => {
    const { list, updates, shown, grid } = await setUp('orders', ordersConfig)
    list.setActive(true)
    await vi.advanceTimersByTimeAsync(0)
    const loaded = list.rows.value
    let cleared = 0
    grid.clearRows = () => void (cleared += 1)
    push(fake, 1, '101', order(1, { entrustTime: 1700000100 }))
    push(fake, 1, '101', order(2, { entrustTime: 1700000200 }))
    await vi.advanceTimersByTimeAsync(520)
    expect(updates).toEqual([])
    expect(cleared).toBe(1)
    expect(list.rows.value).not.toBe(loaded)
    // The same order as the transaction would have made.
    expect(list.rows.value.map((r) => r.id)).toEqual([1, 2])
    expect(shown()).toEqual(['1:1', '1:2'])

    push(fake, 1, '101', order(3, { entrustTime: 1700000300 }))
    await vi.advanceTimersByTimeAsync(520)
    expect(updates.map((u) => u.add!.map((r) => r.id))).toEqual([[3]])
    expect(cleared).toBe(1)
    expect(list.rows.value.map((r) => r.id)).toEqual([1, 2])
  })

  it('reads the cache at once with no write on its way, else only once the pushes it already shows are written there', async () => {
    const { list, shown } = await setUp('orders', ordersConfig)
    list.setActive(true)
    // in the same task: a screen's list reads while the screen is still being built
    expect(fake.callsOf('trade_query_records')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(0)
    // The cache's writes wait until let go, as behind a burst.
    const merge = fake.handlers.trade_merge_records!
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    fake.handlers.trade_merge_records = async (a) => {
      await gate
      return merge(a)
    }
    push(fake, 1, '101', order(5, { entrustTime: 1700000500 }))
    await vi.advanceTimersByTimeAsync(520)
    expect(shown()).toEqual(['1:5'])

    const reads = fake.callsOf('trade_query_records').length
    const reload = list.refresh()
    await vi.advanceTimersByTimeAsync(100)
    expect(fake.callsOf('trade_query_records')).toHaveLength(reads)
    release()
    await vi.advanceTimersByTimeAsync(0)
    await reload
    expect(fake.callsOf('trade_query_records').length).toBeGreaterThan(reads)
    expect(shown()).toEqual(['1:5'])
  })

  it('reloads when active again and lists what was pushed meanwhile', async () => {
    stored(store, 1, 'orders', [order(1)])
    const { list, shown } = await setUp('orders', ordersConfig)
    list.setActive(true)
    await vi.advanceTimersByTimeAsync(0)
    list.setActive(false)
    push(fake, 1, '101', order(9, { entrustTime: 1800000000 }))
    await vi.advanceTimersByTimeAsync(520)
    expect(shown()).toEqual(['1:1'])
    list.setActive(true)
    await vi.advanceTimersByTimeAsync(0)
    expect(shown()).toEqual(['1:9', '1:1'])
  })

  it('adds a pushed order at the top whatever the search text, until the next load', async () => {
    stored(store, 1, 'orders', [order(1, { code: '600000' }), order(2, { code: '000002', name: '万科A', market: 2 })])
    const { list, shown } = await setUp('orders', ordersConfig)
    list.setActive(true)
    await list.search('600')
    expect(shown()).toEqual(['1:1'])
    push(fake, 1, '101', order(5, { code: '000001', name: '平安银行', market: 2 }))
    await vi.advanceTimersByTimeAsync(520)
    expect(shown()).toEqual(['1:5', '1:1'])
    await list.load()
    expect(shown()).toEqual(['1:1'])
  })

  it('keeps an order going from status 2 to 1 in a list of 0 to 6, and drops it from a list of 0, 2 and 4', async () => {
    stored(store, 1, 'orders', [order(1, { status: 2 })])
    const all = await setUp('orders', ordersConfig, 'all')
    const revocable = await setUp('orders', { channel: 1, status: [0, 2, 4] }, 'revocable')
    all.list.setActive(true)
    revocable.list.setActive(true)
    await vi.advanceTimersByTimeAsync(0)
    // Both lists hear the pushes of their own link.
    push(fake, 1, '101', { id: 1, status: 1 })
    await vi.advanceTimersByTimeAsync(520)
    expect(all.shown()).toEqual(['1:1'])
    expect(all.updates.at(-1)!.update!.map((r) => r.status)).toEqual([1])
    expect(revocable.shown()).toEqual([])
    expect(revocable.updates.at(-1)!.remove!.map((r) => [r.id, r.status])).toEqual([['1', 2]])
  })

  it('never shows a deal record of status 0, loaded or pushed', async () => {
    stored(store, 1, 'deals', [deal('d1', { status: 1 }), deal('d0', { status: 0 })])
    const { list, shown } = await setUp('deals', {})
    list.setActive(true)
    await vi.advanceTimersByTimeAsync(0)
    expect(shown()).toEqual(['1:d1'])
    expect(fake.callsOf('trade_query_records').at(-1)).toMatchObject({ section: 'deals', status: [1, 2], sortField: 'dealTime' })
    push(fake, 2, '102', deal('d1', { status: 0 }))
    push(fake, 2, '102', deal('d2', { status: 2 }))
    await vi.advanceTimersByTimeAsync(520)
    // Same id from another cluster is another row.
    expect(shown()).toEqual(['2:d2', '1:d1'])
  })

  it('applies what was pushed while a load was on its way', async () => {
    stored(store, 1, 'orders', [order(1)])
    const { list, shown } = await setUp('orders', ordersConfig)
    const answer = fake.handlers.trade_query_records!
    let release: () => void = () => {}
    const gate = new Promise<void>((resolve) => (release = resolve))
    fake.handlers.trade_query_records = async (a) => {
      // The cache is read before the push below is written.
      const result = answer(a)
      await gate
      return result
    }
    list.setActive(true)
    push(fake, 1, '101', order(2, { entrustTime: 1700000100 }))
    await vi.advanceTimersByTimeAsync(520)
    expect(store.record('u_1', 'orders', '2')).toBeDefined()
    expect(shown()).toEqual([])
    release()
    await vi.advanceTimersByTimeAsync(0)
    expect(shown()).toEqual(['1:2', '1:1'])
    expect(list.rows.value.map((r) => String(r.id))).toEqual(['2', '1'])
    expect(list.loading.value).toBe(false)
  })

  it('drops the answer of a load when a newer one has started', async () => {
    stored(store, 1, 'orders', [order(1)])
    const { list, shown } = await setUp('orders', ordersConfig)
    const answer = fake.handlers.trade_query_records!
    let release: () => void = () => {}
    const gate = new Promise<void>((resolve) => (release = resolve))
    let first = true
    fake.handlers.trade_query_records = async (a) => {
      const result = answer(a)
      if (!first) return result
      first = false
      await gate
      return result
    }
    list.setActive(true)
    stored(store, 1, 'orders', [order(3, { code: '000003', name: '三' })])
    await list.search('000003')
    expect(shown()).toEqual(['1:3'])
    release()
    await vi.advanceTimersByTimeAsync(0)
    expect(shown()).toEqual(['1:3'])
    expect(list.loading.value).toBe(false)
  })

  it('shows the head of a long list while the rest is read, and its old rows again when the read fails', async () => {
    const gates: { head: Record<string, unknown>[]; settle: (rows: Record<string, unknown>[] | Error) => void }[] = []
    const cache = {
      queryRecords: (_kind: unknown, _query: unknown, onFirstRows?: (rows: unknown[]) => void) =>
        new Promise<unknown[]>((resolve, reject) => {
          const head = [order(9), order(8)]
          onFirstRows?.(head)
          gates.push({ head, settle: (rows) => (rows instanceof Error ? reject(rows.message) : resolve(rows)) })
        }),
    }
    const errors: string[] = []
    let cleared = 0
    const grid = { api: {}, applyUpdate: () => {}, refreshTable: () => {}, clearRows: () => void (cleared += 1) }
    const list = createRecordList({ kind: 'orders', config: () => ordersConfig, cache, grid: () => grid, showError: (t) => void errors.push(t) })
    const ids = () => list.rows.value.map((r) => r.id)
    list.setActive(true)
    expect(ids()).toEqual([9, 8])
    expect(list.loading.value).toBe(false)
    gates[0]!.settle([order(9), order(8), order(7)])
    await vi.advanceTimersByTimeAsync(0)
    expect(ids()).toEqual([9, 8, 7])
    expect(list.getModel().getRows().map((r) => r.id)).toEqual([9, 8, 7])
    // the whole list replaces the head in the grid rather than merging into it
    expect(cleared).toBe(1)

    const reload = list.load()
    expect(ids()).toEqual([9, 8])
    gates[1]!.settle(new Error('查询记录失败'))
    await reload
    expect(ids()).toEqual([9, 8, 7])
    expect(cleared).toBe(1)
    expect(errors).toEqual(['查询记录失败'])
  })

  it('keeps its rows on a failing load: orders show the error, deals say nothing', async () => {
    stored(store, 1, 'orders', [order(1)])
    stored(store, 1, 'deals', [deal('d1')])
    const orders = await setUp('orders', ordersConfig)
    const deals = await setUp('deals', {})
    orders.list.setActive(true)
    deals.list.setActive(true)
    await vi.advanceTimersByTimeAsync(0)
    fake.handlers.trade_query_records = () => {
      throw '查询记录失败: database is locked'
    }
    await orders.list.refresh()
    await deals.list.refresh()
    expect(orders.shown()).toEqual(['1:1'])
    expect(deals.shown()).toEqual(['1:d1'])
    expect(orders.errors).toEqual(['查询记录失败: database is locked'])
    expect(deals.errors).toEqual([])
    // Refresh sorts by the list's time column before it loads.
    expect(orders.refreshed).toEqual(['entrustTime'])
    expect(deals.refreshed).toEqual(['dealTime'])
  })
})
