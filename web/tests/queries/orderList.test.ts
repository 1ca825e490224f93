// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { ElMessage } from 'element-plus'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { darkDialogs } from '../../src/components/dialogs'
import { linkClient } from '../../src/core/linkClient'
import { pageBus } from '../../src/core/pageBus'
import DealQuery from '../../src/screens/queries/DealQuery.vue'
import EntrustQuery from '../../src/screens/queries/EntrustQuery.vue'
import OrderList from '../../src/screens/queries/OrderList.vue'
import { useSettingStore } from '../../src/stores/setting'
import type { FakeNative } from '../core/fakeNative'
import { FakeTradeStore } from '../core/fakeTradeStore'
import { setUpTrading, tearDownTrading, type TradeServer } from '../trade/tradeSupport'
import { GridStub, HeadStub, StatisticsStub, gridCalls, keptAlive, stubs } from './stubs'
import { answerQueries, context, deal, order, stored } from './support'

let fake: FakeNative
let server: TradeServer
let store: FakeTradeStore
let wrapper: VueWrapper | null = null

beforeEach(async () => {
  ;({ fake, server } = await setUpTrading([1, 2]))
  store = new FakeTradeStore(fake)
  answerQueries(fake, store)
  linkClient.cache.setContexts([context(1), context(2)])
  gridCalls.length = 0
})
afterEach(async () => {
  wrapper?.unmount()
  wrapper = null
  vi.restoreAllMocks()
  linkClient.cache.clearContexts()
  await tearDownTrading()
  document.body.innerHTML = ''
})

const gridRows = () => wrapper!.findAll('.grid-stub__row').map((r) => r.text())
const grid = () => wrapper!.findComponent(GridStub)
const head = () => wrapper!.findComponent(HeadStub)

describe('the orders query screen', () => {
  it('is a view of every order of status 0 to 7, without cancel, selection, double-click or menu', async () => {
    stored(store, 1, 'orders', [order(1), order(7, { status: 7 }), order(2, { channel: 4, entrustTime: 1700000100 })])
    wrapper = mount(keptAlive(EntrustQuery), { global: { stubs } })
    await flushPromises()
    expect(gridRows()).toEqual([':2', ':1', ':7'].map((k) => `1${k}`))
    expect(grid().props()).toMatchObject({ id: 'entrust-query', selectable: false, showMenu: false, tableHeight: '100%' })
    expect(grid().props('onRowDoubleClick')).toBeUndefined()
    expect(head().props()).toMatchObject({ title: '', tableName: '账户-委托查询', cancelable: false })
    expect(fake.callsOf('trade_query_records').at(-1)).toMatchObject({ status: [0, 1, 2, 3, 4, 5, 6, 7], channel: null })
    const status = (grid().props('colDefs') as { field?: string; filter?: unknown }[]).find((c) => c.field === 'status')
    expect(status?.filter).toBe('status-with-unknown-filter')
  })

  it('sends its first read while the screen is still being built, before its grid is made', async () => {
    stored(store, 1, 'orders', [order(1)])
    let readsWhenGridMade: number | null = null
    const CountingGrid = defineComponent({
      name: 'GridView',
      setup() {
        readsWhenGridMade ??= fake.callsOf('trade_query_records').length
        return () => h('div')
      },
    })
    wrapper = mount(keptAlive(EntrustQuery), { global: { stubs: { ...stubs, GridView: CountingGrid } } })
    expect(readsWhenGridMade).toBe(1)
    await flushPromises()
  })

  it('sums up and exports the whole list, not the head shown while the rest is read', async () => {
    // One account: its long list shows its head first.
    linkClient.cache.setContexts([context(1)])
    stored(store, 1, 'orders', Array.from({ length: 1500 }, (_, i) => order(i + 1, { quantity: 100 })))
    const answer = fake.handlers.trade_query_records!
    let release = () => {}
    const gate = new Promise<void>((resolve) => (release = resolve))
    // The head comes at once; the whole list only when released.
    fake.handlers.trade_query_records = async (a) => {
      if (a.pageSize !== 1000) await gate
      return answer(a)
    }
    fake.handlers['plugin:dialog|save'] = () => null
    wrapper = mount(keptAlive(EntrustQuery), { global: { stubs } })
    await flushPromises()
    expect(gridRows()).toHaveLength(1000)

    head().vm.$emit('static')
    head().vm.$emit('export')
    await flushPromises()
    const dialog = wrapper.findComponent(StatisticsStub)
    expect(dialog.props('shown')).toBe(false)
    expect(gridCalls.filter((c) => c.startsWith('export'))).toEqual([])

    release()
    await vi.waitFor(() => expect(dialog.props('shown')).toBe(true))
    const lines = dialog.props('rows') as { label: string; value: unknown }[]
    expect(lines[0]).toEqual({ label: '数据条目[合计]', value: 1500 })
    expect(lines.find((l) => l.label === '委托数量[合计]')?.value).toBe(150_000)
    await vi.waitFor(() => expect(gridCalls.filter((c) => c.startsWith('export'))).toEqual(['export 1500']))
  })

  it('reloads from the cache when shown again, listing an order pushed meanwhile', async () => {
    stored(store, 1, 'orders', [order(1)])
    wrapper = mount(keptAlive(EntrustQuery), { global: { stubs } })
    await flushPromises()
    await wrapper.setProps({ shown: false })
    // Pushed while hidden: the cache has it, the list does not take it.
    stored(store, 2, 'orders', [order(3, { entrustTime: 1700000300 })])
    linkClient.notify('101', [{ ...order(3, { entrustTime: 1700000300 }), _cluster: 2 }])
    expect(gridCalls).toEqual([])
    await wrapper.setProps({ shown: true })
    await flushPromises()
    expect(gridRows()).toEqual(['2:3', '1:1'])
  })

  it('follows pushes while shown and stops hearing them once gone', async () => {
    wrapper = mount(keptAlive(EntrustQuery), { global: { stubs } })
    await flushPromises()
    linkClient.notify('101', [{ ...order(4), _cluster: 1 }, { ...order(5, { status: 7 }), _cluster: 1 }])
    await flushPromises()
    // Into the empty list the rows go as a new list, later ones by transaction.
    expect(gridCalls).toEqual([])
    expect(gridRows()).toEqual(['1:4', '1:5'])
    linkClient.notify('101', [{ ...order(6), _cluster: 1 }])
    await flushPromises()
    expect(gridCalls).toEqual(['update +1 ~0 -0'])
    wrapper.unmount()
    wrapper = null
    linkClient.notify('101', [{ ...order(7), _cluster: 1 }])
    expect(gridCalls).toEqual(['update +1 ~0 -0'])
  })
})

describe('an order list of a trading screen', () => {
  function mountList(props: Record<string, unknown> = {}) {
    const active = ref(true)
    const options = ref<Record<string, unknown> | null>(null)
    const Host = defineComponent({
      setup: () => () =>
        h(OrderList, {
          id: 'regular-revocable',
          title: '可撤',
          tableName: '普通交易-可撤委托',
          channel: 1,
          status: [0, 2, 4],
          active: active.value,
          options: options.value,
          ...props,
        }),
    })
    wrapper = mount(Host, { global: { stubs } })
    return { active, options }
  }

  it('lets only cancellable orders be ticked and cancels the ticked ones', async () => {
    stored(store, 1, 'orders', [order(1, { xid: 'X1' }), order(2, { status: 2, xid: 'X2' })])
    stored(store, 2, 'orders', [order(5, { status: 0, xid: 'X5' })])
    server.answers['13'] = () => ({})
    const confirm = vi.spyOn(darkDialogs, 'warning').mockResolvedValue(true)
    mountList()
    await flushPromises()
    expect(head().props('title')).toBe('可撤')
    const selectable = grid().props('isRowSelectable') as (node: { data: Record<string, unknown> }) => boolean
    expect([{ status: 0 }, { status: 2 }, { status: 4 }, { status: 7 }, { status: 1 }, { status: 4, briefStatus: 3 }].map((data) => selectable({ data }))).toEqual([
      true, true, true, true, false, false,
    ])
    expect(head().props('cancelDisable')).toBe(true)

    const rows = grid().props('data') as Record<string, unknown>[]
    grid().vm.$emit('selectionChanged', rows.map((r) => r.id), rows)
    await flushPromises()
    expect(head().props('cancelDisable')).toBe(false)
    head().vm.$emit('cancelOrder')
    await flushPromises()
    expect(confirm).toHaveBeenCalledWith({ title: '撤单确认', message: '确定要对所选委托进行撤单吗' })
    expect(server.sent('13').map(([, data, cluster]) => [cluster, data.orders])).toEqual([
      [1, ['1', '2']],
      [2, ['5']],
    ])
    expect(gridCalls).toEqual(['clear', 'filter'])
    expect(head().props('cancelDisable')).toBe(true)
  })

  it('double-click cancels through the cancel flow, and not at all when switched off', async () => {
    stored(store, 1, 'orders', [order(1, { xid: 'X1' })])
    const warning = vi.spyOn(ElMessage, 'warning')
    mountList()
    await flushPromises()
    const dbl = grid().props('onRowDoubleClick') as (row: Record<string, unknown>) => void
    useSettingStore().setSetting('allowDoubleClickCancel', false)
    dbl({ ...order(1), _cluster: 1 })
    expect(warning).toHaveBeenCalledWith('未开启双击撤单，请前往设置中开启')
    wrapper!.unmount()
    mountList({ doubleClick: false })
    await flushPromises()
    expect(grid().props('onRowDoubleClick')).toBeUndefined()
  })

  it('hands a row to an order form from the menu', async () => {
    stored(store, 1, 'orders', [order(1, { code: '000001', market: 2 })])
    server.answers['061'] = () => ({ securityInfo: [] })
    mountList({ status: [] })
    await flushPromises()
    const [row] = grid().props('data') as Record<string, unknown>[]
    grid().vm.$emit('menuSelect', { action: 2, data: row })
    await flushPromises()
    expect(server.sent('061').map(([, data]) => data)).toEqual([{ code: '000001', market: 2, limit: 10 }])
  })

  it('loads only while active, again when its options change, and shows a failed load', async () => {
    stored(store, 1, 'orders', [order(1, { algoOrderId: 'A' }), order(2, { algoOrderId: 'B', entrustTime: 1700000100 })])
    const { active, options } = mountList({ status: [] })
    await flushPromises()
    expect(gridRows()).toEqual(['1:2', '1:1'])
    active.value = false
    await flushPromises()
    const loads = fake.callsOf('trade_query_records').length
    options.value = { algoOrderId: 'A' }
    await flushPromises()
    expect(fake.callsOf('trade_query_records')).toHaveLength(loads)
    active.value = true
    await flushPromises()
    expect(gridRows()).toEqual(['1:1'])
    options.value = { algoOrderId: 'B' }
    await flushPromises()
    expect(gridRows()).toEqual(['1:2'])

    const error = vi.spyOn(ElMessage, 'error')
    fake.handlers.trade_query_records = () => {
      throw '查询记录失败: disk I/O error'
    }
    head().vm.$emit('search', '600')
    await flushPromises()
    expect(error).toHaveBeenCalledWith('查询记录失败: disk I/O error')
    expect(gridRows()).toEqual(['1:2'])
  })

  it('shows statistics over every row of the grid, pushed ones included', async () => {
    stored(store, 1, 'orders', [order(1, { quantity: 100, totalDealMoney: 123400 })])
    mountList({ status: [] })
    await flushPromises()
    linkClient.notify('101', [{ ...order(2, { quantity: 200 }), _cluster: 1 }])
    await flushPromises()
    head().vm.$emit('static')
    await flushPromises()
    const dialog = wrapper!.findComponent(StatisticsStub)
    expect(dialog.props('shown')).toBe(true)
    const lines = dialog.props('rows') as { label: string; value: unknown }[]
    expect(lines[0]).toEqual({ label: '数据条目[合计]', value: 2 })
    expect(lines.find((l) => l.label === '委托数量[合计]')).toEqual({ label: '委托数量[合计]', value: 300 })
    // One row lacks the field: not a number, shown as "--".
    expect(lines.find((l) => l.label === '成交金额[合计]')?.value).toBeNull()
  })

  it('subscribes again after an account switch', async () => {
    mountList({ status: [] })
    await flushPromises()
    linkClient.off('101', 'regular-revocable')
    pageBus.emit('account-switched')
    linkClient.notify('101', [{ ...order(9), _cluster: 1 }])
    await flushPromises()
    expect(gridRows()).toEqual(['1:9'])
  })
})

describe('the deals query screen', () => {
  it('shows the deals of statuses 1 and 2, follows pushes, and keeps quiet about a failed load', async () => {
    stored(store, 1, 'deals', [deal('d1'), deal('d0', { status: 0 })])
    const error = vi.spyOn(ElMessage, 'error')
    wrapper = mount(keptAlive(DealQuery), { global: { stubs } })
    await flushPromises()
    expect(gridRows()).toEqual(['1:d1'])
    expect(grid().props()).toMatchObject({ id: 'deal-query', windowed: true, selectable: false, showMenu: false, tableHeight: '100%' })
    expect(head().props()).toMatchObject({ tableName: '账户-成交查询', cancelable: false })
    expect(grid().props('colDefs')).toHaveLength(10)

    linkClient.notify('102', [{ ...deal('d2', { status: 2 }), _cluster: 2 }, { ...deal('d3', { status: 0 }), _cluster: 2 }])
    await flushPromises()
    expect(gridRows()).toEqual(['2:d2', '1:d1'])

    fake.handlers.trade_query_records = () => {
      throw '查询记录失败: disk I/O error'
    }
    head().vm.$emit('refresh')
    await flushPromises()
    expect(gridCalls).toContain('refresh dealTime')
    expect(error).not.toHaveBeenCalled()
    expect(gridRows()).toEqual(['2:d2', '1:d1'])
  })
})
