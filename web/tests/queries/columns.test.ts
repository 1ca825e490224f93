import { describe, expect, it } from 'vitest'
import type { ListColumn } from '../../src/components/grid/columns'
import {
  createPositionColumns,
  formatMarkup,
  formatProfit,
  PROFIT_HINT,
  positionRowStyle,
  positionsOfTypes,
} from '../../src/screens/queries/positionColumns'
import { dealQueryColumns, orderQueryColumns } from '../../src/screens/queries/queryScreens'

const cell = (column: ListColumn, value: unknown): unknown =>
  typeof column.valueFormatter === 'function' ? column.valueFormatter({ value } as never) : value

describe('position columns', () => {
  const columns = createPositionColumns()
  const byField = Object.fromEntries(columns.map((c) => [c.field, c]))

  it('are the nine position fields, only the code sortable, every pin locked', () => {
    expect(columns.map((c) => [c.field, c.headerName])).toEqual([
      ['code', '证券代码'],
      ['name', '证券名称'],
      ['market', '市场'],
      ['total', '总持仓'],
      ['sellable', '可卖持仓'],
      ['referenceMarketValue', '参考市值'],
      ['presentPrice', '现价'],
      ['markup', '涨幅'],
      ['todayProfitAndLoss', '当日盈亏'],
    ])
    expect(columns.filter((c) => c.sortable !== false).map((c) => c.field)).toEqual(['code'])
    expect(columns.every((c) => c.lockPinned)).toBe(true)
    expect(columns.filter((c) => c.pinned === 'left').map((c) => c.field)).toEqual(['code', 'name'])
    expect(byField.todayProfitAndLoss!.headerTooltip).toBe(PROFIT_HINT)
    expect(byField.market!.filter).toBe('market-filter')
    expect(byField.market!.exportEnumMap).toMatchObject({ 1: '沪A', 2: '深A' })
  })

  it.each([
    ['markup', 1.5, '1.5%'],
    ['markup', -0.25, '-0.25%'],
    ['markup', 0, '--'],
    ['markup', '', '--'],
    ['markup', null, '--'],
    ['todayProfitAndLoss', 1234567.5, '1,234,567.5'],
    ['todayProfitAndLoss', 0, '--'],
    ['todayProfitAndLoss', undefined, '--'],
    ['total', 0, '0'],
    ['presentPrice', 12.34, '12.34'],
    ['referenceMarketValue', null, '--'],
    ['market', 2, '深A'],
    ['market', 9, '9'],
  ])('%s %s shows as %s', (field, value, text) => {
    expect(cell(byField[field]!, value)).toBe(text)
  })

  it('colours a rising row in the buy colour and a falling one in the sell colour', () => {
    expect(positionRowStyle({ markup: 1.5 })).toEqual({ color: 'var(--tableBuyColor)' })
    expect(positionRowStyle({ markup: '-0.3' })).toEqual({ color: 'var(--tableSellColor)' })
    expect(positionRowStyle({ markup: 0 })).toBeUndefined()
    expect(positionRowStyle({})).toBeUndefined()
    expect(formatMarkup(1.5)).toBe('1.5%')
    expect(formatProfit(0)).toBe('--')
  })

  it('restricts the positions to the given business types', () => {
    const rows = [{ code: 'a', businessType: 1 }, { code: 'b', businessType: 5 }, { code: 'c', businessType: 2 }]
    expect(positionsOfTypes(rows, null).map((r) => r.code)).toEqual(['a', 'b', 'c'])
    expect(positionsOfTypes(rows, []).map((r) => r.code)).toEqual(['a', 'b', 'c'])
    expect(positionsOfTypes(rows, 5).map((r) => r.code)).toEqual(['b'])
    expect(positionsOfTypes(rows, [1, 2]).map((r) => r.code)).toEqual(['a', 'c'])
  })
})

describe('the query screens leave fields out of the order column set', () => {
  it('orders query', () => {
    expect(orderQueryColumns().map((c) => c.headerName)).toEqual([
      '证券代码', '证券名称', '方向', '委托时间', '市场', '报单状态', '价格类型', '委托价格', '委托数量',
      '成交数量', '剩余数量', '成交金额', '撤单数量', '撤单时间', '渠道', 'XID', '撤单XID', '错误ID', '错误原因',
    ])
    // The order-level pair of the two doubled titles.
    expect(orderQueryColumns().map((c) => c.field)).toContain('totalDealQuantity')
    expect(orderQueryColumns().map((c) => c.field)).toContain('totalDealMoney')
  })

  it('deals query', () => {
    expect(dealQueryColumns().map((c) => c.headerName)).toEqual([
      '证券代码', '证券名称', '方向', '成交时间', '市场', '成交数量', '成交价格', '成交金额', '渠道', 'XID',
    ])
    expect(dealQueryColumns().map((c) => c.field)).toEqual(
      expect.arrayContaining(['dealQuantity', 'dealMoney', 'dealPrice']),
    )
  })
})
