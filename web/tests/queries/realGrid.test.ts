// @vitest-environment happy-dom
// The orders query screen with the real grid: its columns, the loaded rows and
// a pushed order arriving as a grid transaction.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, expect, it, onTestFinished, vi } from 'vitest'
import { linkClient } from '../../src/core/linkClient'
import EntrustQuery from '../../src/screens/queries/EntrustQuery.vue'
import PositionList from '../../src/screens/queries/PositionList.vue'
import { usePositionStore } from '../../src/stores/position'
import { FakeTradeStore } from '../core/fakeTradeStore'
import { setUpTrading, tearDownTrading } from '../trade/tradeSupport'
import { keptAlive } from './stubs'
import { tallViewports } from '../grid/drawnList'
import { answerQueries, context, order, stored } from './support'

let wrapper: VueWrapper | null = null
let store: FakeTradeStore

beforeEach(async () => {
  const { fake } = await setUpTrading([1])
  store = new FakeTradeStore(fake)
  answerQueries(fake, store)
  linkClient.cache.setContexts([context(1)])
})
afterEach(async () => {
  wrapper?.unmount()
  wrapper = null
  linkClient.cache.clearContexts()
  await tearDownTrading()
  document.body.innerHTML = ''
})

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms))
// Rows are placed by their index, not by their order in the document.
const codes = () =>
  wrapper!
    .findAll('.ag-row[row-index]')
    .map((row) => [Number(row.attributes('row-index')), row.find('[role="gridcell"][col-id="code"]')] as const)
    .filter(([, cell]) => cell.exists())
    .sort(([a], [b]) => a - b)
    .map(([, cell]) => cell.text())

it('shows the orders query columns, the cached orders and a pushed one on top', async () => {
  // a viewport of ten rows: the list draws the rows in view only
  const restore = tallViewports(10)
  onTestFinished(restore)
  stored(store, 1, 'orders', [order(1, { code: '600000' }), order(2, { code: '000002', market: 2, entrustTime: 1700000100 })])
  wrapper = mount(keptAlive(EntrustQuery), { attachTo: document.body })
  await flushPromises()
  await wait(200)
  expect(wrapper.findAll('.ag-header-cell-text').map((c) => c.text())).toEqual([
    '证券代码', '证券名称', '方向', '委托时间', '市场', '报单状态', '价格类型', '委托价格', '委托数量',
    '成交数量', '剩余数量', '成交金额', '撤单数量', '撤单时间', '渠道', 'XID', '撤单XID', '错误ID', '错误原因',
  ])
  // No selection column in a view-only list.
  expect(wrapper.findAll('.ag-selection-checkbox')).toHaveLength(0)
  await vi.waitFor(() => expect(codes()).toEqual(['000002', '600000']))

  linkClient.notify('101', [{ ...order(3, { code: '000001', market: 2, entrustTime: 1700000200 }), _cluster: 1 }])
  await vi.waitFor(() => expect(codes()).toEqual(['000001', '000002', '600000']))
})

it('writes a rising position in the buy colour with its change in percent, and an unchanged one plainly', async () => {
  const positions = usePositionStore()
  positions.positions = [
    { code: '600000', name: '浦发银行', market: 1, businessType: 1, total: 1000, markup: 1.5, todayProfitAndLoss: 0 },
    { code: '000001', name: '平安银行', market: 2, businessType: 1, total: 500, markup: 0, todayProfitAndLoss: -20 },
  ]
  positions.filter()
  wrapper = mount(PositionList, { attachTo: document.body })
  await flushPromises()
  await wait(200)
  const rowOf = (id: string) => wrapper!.findAll(`.ag-row[row-id="${id}"]`)
  const markup = (id: string) => rowOf(id).map((r) => r.find('[col-id="markup"]')).find((c) => c.exists())!.text()
  const profit = (id: string) => rowOf(id).map((r) => r.find('[col-id="todayProfitAndLoss"]')).find((c) => c.exists())!.text()
  expect([markup('600000.1'), profit('600000.1')]).toEqual(['1.5%', '--'])
  expect([markup('000001.2'), profit('000001.2')]).toEqual(['--', '-20'])
  expect(rowOf('600000.1')[0]!.attributes('style')).toContain('color: var(--tableBuyColor)')
  expect(rowOf('000001.2')[0]!.attributes('style')).not.toContain('color')
})
