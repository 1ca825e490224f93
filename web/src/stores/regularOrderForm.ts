// What the buy and sell forms of the regular-transaction screen do alike.
import { getBuyQuantity, getPreFreezeAmount, getQuoteSnapshot, subscribeQuotes } from '../trading/requests'
import { LIMIT_PRICE_TYPE } from '../trading/constants'
import type { OrderForm, SecurityRules } from '../trading/orderRules'
import { firstSnapshot } from '../trading/quoteSnapshot'
import { toDecimal } from '../trading/units'

export type SecuritySelection = SecurityRules & Record<string, unknown>

// Generations are drawn from one counter outside the state, so that neither a
// store reset nor a new selection ever reissues one an older answer carries;
// the state holds the current ones (a reset makes them 0, matching none).
let generationSource = 0
export const nextGeneration = (): number => ++generationSource

export function hasPrice(price: unknown): boolean {
  return toDecimal(price) !== null
}

/** A finite number under `key` of an answer, or null. */
export function replyNumber(reply: unknown, key: string): number | null {
  if (!reply || typeof reply !== 'object') return null
  const value = Number((reply as Record<string, unknown>)[key])
  return Number.isFinite(value) ? value : null
}

export function isSelected(current: SecuritySelection | null, info: SecuritySelection): boolean {
  return !!current && current.code === info.code && current.market === info.market
}

/** The chosen security into the form, at a limit price still to be set. */
export function fillFromSelection(form: OrderForm, info: SecuritySelection): void {
  Object.assign(form, {
    price: null,
    code: info.code ?? '',
    name: info.name ?? '',
    market: Number(info.market),
    businessType: Number(info.businessType),
    priceType: LIMIT_PRICE_TYPE,
  })
}

/** Copies the fields of `partial` that the form has. */
export function copyKnownFields(form: OrderForm, partial: Partial<OrderForm>): void {
  const state = form as unknown as Record<string, unknown>
  for (const [key, value] of Object.entries(partial)) {
    if (key in state) state[key] = value
  }
}

/** Quote pushes for the security: on, or off. */
export function subscribeQuote(security: SecuritySelection, on: boolean): void {
  void subscribeQuotes(security.market, [String(security.code)], on ? 1 : 2)
}

/** The generation counter of a form's pre-freeze answers. */
export interface MoneyGenerations {
  /** Starts a new generation and answers it; older answers stop counting. */
  next(): number
  current(): number
}

/**
 * The pre-freeze amount of the form `formOf` gives. Only the answer to the
 * newest request counts, so the amount always belongs to the security, price
 * and quantity now in the form; until it comes, and when it fails, it is 0.
 */
export async function refreshPreFreezeMoney(formOf: () => OrderForm, generations: MoneyGenerations): Promise<void> {
  const generation = generations.next()
  const { code, market, price, quantity } = formOf()
  formOf().money = 0
  if (!hasPrice(price)) return
  let money: number | null = null
  try {
    money = replyNumber(await getPreFreezeAmount({ code, market, price, quantity }), 'preFreezeAmount')
  } catch {
    // shown nowhere: the amount stays 0
  }
  if (generation === generations.current()) formOf().money = money ?? 0
}

/** The first level-1 snapshot of the security's quote, or null. */
export async function loadSnapshot(info: SecuritySelection): Promise<unknown> {
  return firstSnapshot(await getQuoteSnapshot(info.market, [String(info.code)]))
}

/** The buyable quantity of the form at `percent` of `buyingPower`; null when the answer holds none. */
export async function buyableQuantity(form: OrderForm, buyingPower: unknown, percent: number): Promise<number | null> {
  const { code, market, price, priceType } = form
  const reply = await getBuyQuantity({ code, market, price, availableAmount: buyingPower, priceType, percent })
  return replyNumber(reply, 'quantity')
}
