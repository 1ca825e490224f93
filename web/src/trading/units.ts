// Money and price conversions of the order forms, all in decimal arithmetic:
// wire values are integers of 1/10,000 yuan, the forms work in yuan.
import Decimal from 'decimal.js'
import { priceDecimals } from '../core/protocol'
import { PRICE_UNIT } from './constants'

/** A finite decimal of a number or numeric text; null for anything else (also "--" and ""). */
export function toDecimal(value: unknown): Decimal | null {
  if (typeof value === 'number') return Number.isFinite(value) ? new Decimal(value) : null
  if (typeof value === 'string' && value.trim() !== '') {
    try {
      const d = new Decimal(value.trim())
      return d.isFinite() ? d : null
    } catch {
      return null
    }
  }
  if (value instanceof Decimal) return value.isFinite() ? value : null
  return null
}

/** Price decimals of a security: from its price step, 3 when it has none. */
export function decimalsOfTick(priceTick: unknown): number {
  const tick = Number(priceTick)
  if (!Number.isFinite(tick) || tick <= 0) return 3
  return priceDecimals(tick)
}

/** A wire value in yuan, rounded to `decimals`; null when it is not a number. */
export function wireToYuan(value: unknown, decimals: number): number | null {
  const d = toDecimal(value)
  if (!d) return null
  return d.dividedBy(PRICE_UNIT).toDecimalPlaces(decimals, Decimal.ROUND_HALF_UP).toNumber()
}

/** A wire value as yuan text with `decimals` places; "--" when it is not a number. */
export function wireToYuanText(value: unknown, decimals: number): string {
  const d = toDecimal(value)
  if (!d) return '--'
  return d.dividedBy(PRICE_UNIT).toFixed(decimals, Decimal.ROUND_HALF_UP)
}

/** A yuan price as text with `decimals` places; "" when there is none. */
export function priceText(price: unknown, decimals: number): string {
  const d = toDecimal(price)
  return d ? d.toFixed(decimals, Decimal.ROUND_HALF_UP) : ''
}

/** Yuan to the wire unit, exactly: 12.34 → 123400. NaN when the price is not a number. */
export function yuanToWire(price: unknown): number {
  const d = toDecimal(price)
  return d ? d.times(PRICE_UNIT).toNumber() : NaN
}

/** The price step in yuan of a wire tick (100 → 0.01). */
export function tickToStep(priceTick: unknown): number | null {
  const d = toDecimal(priceTick)
  if (!d || d.lte(0)) return null
  return d.dividedBy(PRICE_UNIT).toNumber()
}

/** price × quantity in yuan as a decimal; null when either is missing. */
export function orderAmount(price: unknown, quantity: unknown): Decimal | null {
  const p = toDecimal(price)
  const q = toDecimal(quantity)
  if (!p || !q) return null
  return p.times(q)
}

/** Whether an order's amount is above a positive `maxTradeMoney`; 0 or less switches the check off. */
export function exceedsMaxTradeMoney(price: unknown, quantity: unknown, maxTradeMoney: unknown): boolean {
  const limit = toDecimal(maxTradeMoney)
  if (!limit || limit.lte(0)) return false
  const amount = orderAmount(price, quantity)
  return !!amount && amount.gt(limit)
}
