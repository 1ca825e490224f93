// How list rows become export rows: prices in yuan, times as times of day.
import Decimal from 'decimal.js'
import { PRICE_UNIT } from '../../trading/constants'
import type { RowRecord } from './columns'
import { formatTimeOfDay } from './formats'

export const EXPORT_PRICE_FIELDS: readonly string[] = [
  'price',
  'dealPrice',
  'dealMoney',
  'totalDealMoney',
  'presentPrice',
  'amount',
  'avgPrice',
  'totalBuyDealMoney',
  'totalSellDealMoney',
]

export const EXPORT_TIME_FIELDS: readonly string[] = ['dealTime', 'entrustTime', 'cancelTime', 'requestTime', 'resultTime']

/** A copy of the row with its price fields divided by 10,000 and its times as "hh:mm:ss". */
export function toExportRow(row: RowRecord): RowRecord {
  const out: RowRecord = { ...row }
  for (const field of EXPORT_PRICE_FIELDS) {
    const value = out[field]
    if (typeof value === 'number' && value !== 0 && Number.isFinite(value)) {
      out[field] = new Decimal(value).div(PRICE_UNIT).toNumber()
    }
  }
  for (const field of EXPORT_TIME_FIELDS) {
    if (Object.prototype.hasOwnProperty.call(out, field)) out[field] = formatTimeOfDay(out[field])
  }
  return out
}
