import { describe, expect, it } from 'vitest'
import { computeStatistics } from '../../src/components/grid/statistics'
import { createOrderColumns } from '../../src/components/grid/orderColumns'

// A deal list: the order-level pair members left out.
const dealColumns = createOrderColumns(['totalDealQuantity', 'totalDealMoney', 'quantity', 'leftQuantity', 'cancelQuantity'])

describe('list statistics', () => {
  it('counts rows and sums money in yuan', () => {
    const rows = [
      { dealQuantity: 100, dealMoney: 123400 },
      { dealQuantity: 200, dealMoney: 100000 },
    ]
    expect(computeStatistics(dealColumns, rows)).toEqual([
      { label: '数据条目[合计]', value: 2 },
      { label: '成交数量[合计]', value: 300 },
      { label: '成交金额[合计]', value: 22.34 },
    ])
  })

  it('makes a sum not a number when a row lacks the field', () => {
    const rows = [{ dealQuantity: 100, dealMoney: 123400 }, { dealQuantity: 1 }]
    const result = computeStatistics(dealColumns, rows)
    expect(result[2]!.label).toBe('成交金额[合计]')
    expect(result[2]!.value).toBeNaN()
    expect(result[1]!.value).toBe(101)
  })

  it.each([
    [[null, ''], 0],
    [['12', 3], 15],
    [['abc', 1], NaN],
    [[0.125, 0.125], 0.25],
    [[1.005, 0], 1.01],
    [[0.1, 0.2], 0.3],
  ])('values %j sum to %s', (values, sum) => {
    const rows = values.map((v) => ({ quantity: v }))
    const result = computeStatistics([{ field: 'quantity', headerName: '委托数量' }], rows)
    if (Number.isNaN(sum)) expect(result[1]!.value).toBeNaN()
    else expect(result[1]!.value).toBe(sum)
  })

  it('keeps column order, one item per field, only the summed fields, and money unscaled at zero', () => {
    const columns = [
      { field: 'code', headerName: '证券代码' },
      { field: 'totalDealMoney', headerName: '成交金额' },
      { field: 'total', headerName: '持仓' },
      { field: 'totalDealMoney', headerName: '又一列' },
      { field: 'referenceMarketValue', headerName: '参考市值' },
    ]
    const result = computeStatistics(columns, [{ totalDealMoney: 0, total: 5, referenceMarketValue: 1.234 }])
    expect(result).toEqual([
      { label: '数据条目[合计]', value: 1 },
      { label: '成交金额[合计]', value: 0 },
      { label: '持仓[合计]', value: 5 },
      { label: '参考市值[合计]', value: 1.23 },
    ])
  })

  it('gives only the row count for a list without summed columns or rows', () => {
    expect(computeStatistics([{ field: 'code' }], [])).toEqual([{ label: '数据条目[合计]', value: 0 }])
    expect(computeStatistics(dealColumns, [])[2]).toEqual({ label: '成交金额[合计]', value: 0 })
  })
})
