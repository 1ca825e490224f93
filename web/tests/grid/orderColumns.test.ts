import { describe, expect, it } from 'vitest'
import { createOrderColumns } from '../../src/components/grid/orderColumns'
import type { ListColumn } from '../../src/components/grid/columns'

const ALL_FIELDS = [
  'algoOrderId', 'basketOrderId', 'code', 'name', 'side', 'entrustTime', 'dealTime', 'market', 'status',
  'priceType', 'price', 'quantity', 'totalDealQuantity', 'dealQuantity', 'leftQuantity', 'dealPrice',
  'dealMoney', 'totalDealMoney', 'cancelQuantity', 'cancelTime', 'channel', 'xid', 'cancelXid', 'errorId', 'error',
]

function column(field: string, columns: ListColumn[] = createOrderColumns()): ListColumn {
  const found = columns.find((c) => c.field === field)
  if (!found) throw new Error(`no column ${field}`)
  return found
}

function shown(field: string, row: Record<string, unknown>): unknown {
  const c = column(field)
  const value = row[field]
  const formatter = c.valueFormatter as ((p: unknown) => unknown) | undefined
  return formatter ? formatter({ value, data: row }) : value
}

function style(field: string, row: Record<string, unknown>): unknown {
  const c = column(field)
  return typeof c.cellStyle === 'function' ? (c.cellStyle as (p: unknown) => unknown)({ value: row[field], data: row }) : c.cellStyle
}

function sideClasses(field: string, row: Record<string, unknown>): string[] {
  const rules = (column(field).cellClassRules ?? {}) as Record<string, (p: unknown) => boolean>
  return Object.keys(rules).filter((name) => name.startsWith('cell-side-') && rules[name]!({ value: row[field], data: row }))
}

describe('order column set', () => {
  it('gives every column in order, and leaves out the listed fields', () => {
    expect(createOrderColumns().map((c) => c.field)).toEqual(ALL_FIELDS)
    const deals = createOrderColumns(['totalDealQuantity', 'totalDealMoney', 'algoOrderId'])
    expect(deals.map((c) => c.field)).toEqual(
      ALL_FIELDS.filter((f) => !['totalDealQuantity', 'totalDealMoney', 'algoOrderId'].includes(f)),
    )
  })

  it('locks pinning and defers rendering on every column; pins the five leading ones left', () => {
    for (const c of createOrderColumns()) {
      expect(c.lockPinned).toBe(true)
      expect(c.cellRendererParams).toEqual({ deferRender: true })
    }
    expect(createOrderColumns().filter((c) => c.pinned === 'left').map((c) => c.field)).toEqual([
      'algoOrderId', 'basketOrderId', 'code', 'name', 'side',
    ])
  })

  it.each([
    ['algoOrderId', '母单ID', { width: 130, minWidth: 100, sortable: false, suppressMovable: true }],
    ['basketOrderId', '篮子编号', { width: 170, minWidth: 170, sortable: false, suppressMovable: true }],
    ['market', '市场', { width: 80, minWidth: 80, maxWidth: 120, filter: 'market-filter', sortable: false }],
    ['side', '方向', { filter: 'side-filter', sortable: false }],
    ['status', '报单状态', { filter: 'status-filter', width: 110 }],
    ['priceType', '价格类型', { filter: 'price-type-filter' }],
    ['entrustTime', '委托时间', { sort: 'desc', minWidth: 120 }],
    ['dealTime', '成交时间', { sort: 'desc', minWidth: 120 }],
    ['cancelTime', '撤单时间', { minWidth: 105 }],
    ['xid', 'XID', { minWidth: 200, cellClass: 'cell-selectable' }],
    ['errorId', '错误ID', { sortable: false, minWidth: 100 }],
    ['error', '错误原因', { sortable: false, minWidth: 180 }],
    ['price', '委托价格', { width: 105, headerClass: 'ag-right-aligned-header', cellClass: 'ag-right-aligned-cell' }],
    ['leftQuantity', '剩余数量', { width: 100, headerClass: 'ag-right-aligned-header' }],
  ] as const)('%s is titled %s with its settings', (field, title, settings) => {
    const c = column(field)
    expect(c.headerName).toBe(title)
    expect(c).toMatchObject(settings)
  })

  it('keeps the pairs with equal titles apart by field', () => {
    expect(column('totalDealQuantity').headerName).toBe(column('dealQuantity').headerName)
    expect(column('totalDealMoney').headerName).toBe('成交金额')
    expect(column('dealMoney').headerName).toBe('成交金额')
  })

  it.each([
    ['price', { price: 123400, side: 1 }, '12.34'],
    ['price', { price: 0, side: 1 }, '0'],
    ['price', { side: 1 }, '--'],
    ['dealMoney', { dealMoney: 1234567800, side: 2 }, '123,456.78'],
    ['quantity', { quantity: 1234500 }, '1,234,500'],
    ['status', { status: 7 }, '未知订单状态'],
    ['status', { status: 9 }, '9'],
    ['side', { side: 2 }, '卖'],
    ['market', { market: 1 }, '沪A'],
    ['priceType', { priceType: 6 }, '即时成交剩余撤销申报'],
    ['channel', { channel: 9 }, '算法增强[T0]'],
    ['entrustTime', { entrustTime: 0 }, '--'],
    ['cancelXid', { cancelXid: '' }, '--'],
    ['cancelXid', {}, '--'],
    ['cancelXid', { cancelXid: 'X1' }, 'X1'],
  ])('%s of %j shows %s', (field, row, text) => {
    expect(shown(field, row)).toBe(text)
  })

  it('colours prices, quantities and the side by the row side, statuses by status, errors by the error colour', () => {
    expect(sideClasses('price', { price: 1, side: 1 })).toEqual(['cell-side-buy'])
    expect(sideClasses('quantity', { quantity: 1, side: 2 })).toEqual(['cell-side-sell'])
    expect(sideClasses('side', { side: '1' })).toEqual(['cell-side-buy'])
    expect(sideClasses('price', { price: 1 })).toEqual([])
    expect(style('status', { status: 4 })).toEqual({ color: 'var(--tableNoTradeColor)' })
    // no colour clears the one the cell had
    expect(style('status', { status: 7 })).toEqual({ color: '' })
    expect(style('error', { error: 'x' })).toEqual({ color: 'var(--tableErrorColor)' })
  })

  it('exports enumerated columns by name', () => {
    expect(column('status').exportEnumMap).toMatchObject({ 0: '初始', 7: '未知订单状态' })
    expect(column('side').exportEnumMap).toEqual({ 1: '买', 2: '卖' })
    expect(column('price').exportEnumMap).toBeUndefined()
  })
})
