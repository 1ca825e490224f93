import { describe, expect, it } from 'vitest'
import type { ListColumn } from '../../src/components/grid/columns'
import { toExportRow } from '../../src/components/grid/exportRows'
import { computeStatistics } from '../../src/components/grid/statistics'
import { createAlgoDetailTabs } from '../../src/screens/algo/algoTabs'
import { createParentOrderColumns } from '../../src/screens/algo/parentOrders'
import { createEnhanceDetailTabs, createEnhanceOrderColumns } from '../../src/screens/algo-enhance/enhanceLists'

const columns = createEnhanceOrderColumns()
const byField = (field: string): ListColumn => columns.find((c) => c.field === field)!
const cell = (field: string, value: unknown): unknown => {
  const format = byField(field).valueFormatter
  return typeof format === 'function' ? format({ value } as never) : value
}

describe('T0 parent-order columns', () => {
  it('come in their order with their titles and widths, none sortable and all but preExpo pin locked', () => {
    // Each as narrow as the algorithm-trading list's columns, sharing out wider room in proportion.
    expect(columns.map((c) => [c.field, c.headerName, c.minWidth, c.flex])).toEqual([
      ['algoOrderId', '母单ID', 44, 44],
      ['code', '证券代码', 62, 62],
      ['name', '证券名称', 62, 62],
      ['status', '运行状态', 62, 62],
      ['algoName', '算法名称', 48, 48],
      ['progress', '完成度', 48, 48],
      ['preExpo', '盘前敞口', 48, 48],
      ['quantity', '母单股数', 48, 48],
      ['amount', '母单金额', 48, 48],
      ['frozenPosition', '冻结持仓', 36, 36],
      ['expoQuantity', '敞口数量', 48, 48],
      ['totalBuyDealQuantity', '买入数量', 48, 48],
      ['totalSellDealQuantity', '卖出数量', 48, 48],
      ['totalBuyDealMoney', '买入金额', 48, 48],
      ['totalSellDealMoney', '卖出金额', 48, 48],
      ['startTime', '开始时间', 68, 68],
      ['endTime', '结束时间', 68, 68],
      ['error', '备注信息', 36, 36],
    ])
    expect(columns.every((c) => c.sortable === false)).toBe(true)
    expect(columns.filter((c) => !c.lockPinned).map((c) => c.field)).toEqual(['preExpo'])
    expect(byField('preExpo').cellRendererParams).toEqual({ deferRender: true })
    // Titles take two lines where the room is short; a cut text shows whole on hover, the remark by its own title.
    expect(columns.every((c) => c.wrapHeaderText && c.autoHeaderHeight)).toBe(true)
    expect(columns.filter((c) => !c.tooltip).map((c) => c.field)).toEqual(['error'])
    expect(createParentOrderColumns().filter((c) => !c.tooltip).map((c) => c.field)).toEqual(['error'])
    expect(byField('code').pinned).toBe('left')
  })

  it('show money in yuan, shares grouped, the exposure unchanged, and export money in yuan', () => {
    expect(cell('totalBuyDealMoney', 3000000)).toBe('300')
    expect(cell('totalSellDealMoney', 12345)).toBe('1.2345')
    expect(cell('amount', 0)).toBe('0')
    expect(cell('totalSellDealQuantity', 12000)).toBe('12,000')
    expect(cell('preExpo', '1200')).toBe('1200')
    expect(cell('expoQuantity', -300)).toBe(-300)
    expect(cell('progress', 0.456)).toBe('46%')
    expect(cell('frozenPosition', true)).toBe('是')
    const row = { amount: 125000, totalBuyDealMoney: 3000000, totalSellDealMoney: 0, totalBuyDealQuantity: 300 }
    expect(toExportRow(row)).toEqual({ amount: 12.5, totalBuyDealMoney: 300, totalSellDealMoney: 0, totalBuyDealQuantity: 300 })
  })

  it('give one statistics item, the parent-order shares', () => {
    const rows = [
      { quantity: 1000, totalBuyDealQuantity: 100, totalBuyDealMoney: 3000000 },
      { quantity: 500, totalBuyDealQuantity: 50, totalBuyDealMoney: 10000 },
    ]
    expect(computeStatistics(columns, rows)).toEqual([
      { label: '数据条目[合计]', value: 2 },
      { label: '母单股数[合计]', value: 1500 },
    ])
  })
})

describe('T0 detail lists', () => {
  it('are those of the algorithm-trading screen on channel 9 under their own ids and names', () => {
    const tabs = createEnhanceDetailTabs()
    expect(tabs.map((t) => [t.label, t.id, t.tableName, t.channel])).toEqual([
      ['当日委托', 'alg-enhance-entrust', '算法T0-委托明细', 9],
      ['当日成交', 'alg-enhance-deal', '算法T0-成交明细', 9],
    ])
    const trade = createAlgoDetailTabs()
    const settings = (t: (typeof tabs)[number]) => ({
      list: t.list,
      status: t.status,
      fields: t.columns.map((c) => c.field),
      flags: [t.showMenu, t.cancelable, t.selectable, t.doubleClick],
    })
    expect(tabs.map(settings)).toEqual(trade.map(settings))
    expect(trade.map((t) => t.channel)).toEqual([8, 8])
  })
})
