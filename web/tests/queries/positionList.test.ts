// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { linkClient } from '../../src/core/linkClient'
import PositionList from '../../src/screens/queries/PositionList.vue'
import PositionQuery from '../../src/screens/queries/PositionQuery.vue'
import { usePositionStore } from '../../src/stores/position'
import { setUpTrading, tearDownTrading, type TradeServer } from '../trade/tradeSupport'
import { GridStub, HeadStub, StatisticsStub, gridCalls, keptAlive, stubs } from './stubs'

const exported = vi.hoisted(() => [] as { prefix: string; columns: unknown[]; rows: unknown[] }[])
vi.mock('../../src/components/grid/listExport', () => ({
  exportList: async (request: { prefix: string; columns: unknown[]; rows: unknown[] }) => {
    exported.push(request)
    return true
  },
}))

let server: TradeServer
let wrapper: VueWrapper | null = null

const positions = [
  { code: '600000', name: '浦发银行', market: 1, businessType: 1, total: 1000, sellable: 800, referenceMarketValue: 10240, presentPrice: 10.24, markup: 1.5, todayProfitAndLoss: 120 },
  { code: '000001', name: '平安银行', market: 2, businessType: 1, total: 500, sellable: 500, referenceMarketValue: 6000.5, presentPrice: 12, markup: 0, todayProfitAndLoss: 0 },
  { code: '783001', name: '配售', market: 1, businessType: 5, total: 10, sellable: 0, referenceMarketValue: 0, presentPrice: 0, markup: 0, todayProfitAndLoss: 0 },
]

beforeEach(async () => {
  ;({ server } = await setUpTrading([1, 2]))
  server.answers['16'] = () => ({})
  server.answers['061'] = () => ({ securityInfo: [] })
  const store = usePositionStore()
  store.listenerPositionUpdate()
  linkClient.notify('161', positions.map((p) => ({ ...p })))
  gridCalls.length = 0
  exported.length = 0
})
afterEach(async () => {
  wrapper?.unmount()
  wrapper = null
  await tearDownTrading()
})

const grid = () => wrapper!.findComponent(GridStub)
const head = () => wrapper!.findComponent(HeadStub)
const codes = () => (grid().props('data') as { code: string }[]).map((r) => r.code)

describe('the position list', () => {
  it('shows the store positions of its business types, searched through the store', async () => {
    wrapper = mount(PositionList, { props: { businessType: [1, 2] }, global: { stubs } })
    expect(codes()).toEqual(['600000', '000001'])
    expect(grid().props()).toMatchObject({ id: 'storeList', selectable: false, showMenu: true })
    expect(head().props()).toMatchObject({ title: '持仓列表', cancelable: false, searchPlaceholder: '代码/名称' })

    head().vm.$emit('search', '平安')
    await flushPromises()
    expect(usePositionStore().searchKey).toBe('平安')
    expect(codes()).toEqual(['000001'])

    // A later push is shown with the same search.
    linkClient.notify('161', [...positions, { ...positions[0], code: '600001', name: '平安转债', businessType: 2 }])
    await flushPromises()
    expect(codes()).toEqual(['000001', '600001'])
  })

  it('refreshes by asking every cluster for positions and clearing the grid filters and sorts', async () => {
    wrapper = mount(PositionList, { global: { stubs } })
    head().vm.$emit('refresh')
    await flushPromises()
    expect(server.sent('16').map(([, data, cluster]) => [cluster, data])).toEqual([
      [1, { code: '', market: '' }],
      [2, { code: '', market: '' }],
    ])
    expect(gridCalls).toEqual(['refresh '])
  })

  it('counts and exports the shown rows as they are', async () => {
    wrapper = mount(PositionList, { props: { businessType: 1, tableName: '持仓' }, global: { stubs } })
    head().vm.$emit('static')
    await flushPromises()
    expect(wrapper.findComponent(StatisticsStub).props('rows')).toEqual([
      { label: '数据条目[合计]', value: 2 },
      { label: '总持仓[合计]', value: 1500 },
      { label: '可卖持仓[合计]', value: 1300 },
      { label: '参考市值[合计]', value: 16240.5 },
      { label: '当日盈亏[合计]', value: 120 },
    ])
    head().vm.$emit('export')
    await flushPromises()
    expect(exported).toHaveLength(1)
    expect(exported[0]!.prefix).toBe('持仓')
    expect(exported[0]!.rows).toEqual(positions.slice(0, 2))
  })

  it('looks the security up on a double-click or a menu choice for ordinary securities only', async () => {
    wrapper = mount(PositionList, { global: { stubs } })
    const dbl = grid().props('onRowDoubleClick') as (row: Record<string, unknown>) => void
    dbl(positions[2]!)
    dbl(positions[1]!)
    grid().vm.$emit('menuSelect', { action: 1, data: positions[0] })
    grid().vm.$emit('menuSelect', { action: 'Allotment', data: positions[2] })
    await flushPromises()
    expect(server.sent('061').map(([, data]) => data)).toEqual([
      { code: '000001', market: 2, limit: 10 },
      { code: '600000', market: 1, limit: 10 },
    ])
  })
})

describe('the positions query screen', () => {
  it('is the whole list without title, menu or double-click', async () => {
    wrapper = mount(keptAlive(PositionQuery), { global: { stubs } })
    expect(codes()).toEqual(['600000', '000001', '783001'])
    expect(grid().props()).toMatchObject({ id: 'storeQuery', showMenu: false, selectable: false })
    expect(grid().props('onRowDoubleClick')).toBeUndefined()
    expect(head().props()).toMatchObject({ title: '', tableName: '持仓查询' })
  })

  it('starts again from every position when shown again after another screen', async () => {
    wrapper = mount(keptAlive(PositionQuery), { global: { stubs } })
    await wrapper.setProps({ shown: false })
    // Another position list of the window searched meanwhile.
    usePositionStore().updateDisplayData('浦发')
    await wrapper.setProps({ shown: true })
    await flushPromises()
    expect(usePositionStore().searchKey).toBe('')
    expect(codes()).toEqual(['600000', '000001', '783001'])
  })
})
