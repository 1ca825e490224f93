// Totals of a list for the statistics dialog.
import Decimal from 'decimal.js'
import { PRICE_UNIT } from '../../trading/constants'
import type { ListColumn, RowRecord } from './columns'

export interface StatisticsItem {
  label: string
  /** NaN when a row lacks the field. */
  value: number
}

export const STATISTICS_FIELDS: readonly string[] = [
  'quantity',
  'totalDealQuantity',
  'dealQuantity',
  'leftQuantity',
  'dealMoney',
  'totalDealMoney',
  'cancelQuantity',
  'total',
  'sellable',
  'referenceMarketValue',
  'todayProfitAndLoss',
  'subscriptionQuantity',
]

const MONEY_FIELDS = new Set(['dealMoney', 'totalDealMoney'])

export const ROW_COUNT_LABEL = '数据条目[合计]'
const SUM_SUFFIX = '[合计]'

function asNumber(row: RowRecord, field: string): number {
  if (!Object.prototype.hasOwnProperty.call(row, field) || row[field] === undefined) return NaN
  const value = row[field]
  if (value === null || value === '') return 0
  if (typeof value === 'string' && value.trim() === '') return NaN
  return typeof value === 'number' || typeof value === 'string' ? Number(value) : NaN
}

/** The row count, then one sum per summed column in column order (money in yuan, two decimals). */
export function computeStatistics(columns: readonly ListColumn[], rows: readonly RowRecord[]): StatisticsItem[] {
  const items: { field: string; label: string }[] = []
  const seen = new Set<string>()
  for (const column of columns) {
    const field = column.field
    if (!field || !STATISTICS_FIELDS.includes(field) || seen.has(field)) continue
    seen.add(field)
    items.push({ field, label: `${column.headerName ?? field}${SUM_SUFFIX}` })
  }

  const result: StatisticsItem[] = [{ label: ROW_COUNT_LABEL, value: rows.length }]
  for (const { field, label } of items) {
    let sum: Decimal | null = new Decimal(0)
    for (const row of rows) {
      const n = asNumber(row, field)
      if (!Number.isFinite(n)) {
        sum = null
        break
      }
      sum = sum.plus(n)
    }
    if (sum === null) {
      result.push({ label, value: NaN })
      continue
    }
    if (MONEY_FIELDS.has(field) && !sum.isZero()) sum = sum.div(PRICE_UNIT)
    result.push({ label, value: sum.toDecimalPlaces(2, Decimal.ROUND_HALF_UP).toNumber() })
  }
  return result
}
