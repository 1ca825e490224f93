// What the buy and sell forms of the regular-transaction screen do alike.
import { getPreFreezeAmount, subscribeQuotes } from '../trading/requests'
import { LIMIT_PRICE_TYPE } from '../trading/constants'
import type { OrderForm, SecurityRules } from '../trading/orderRules'
import { toDecimal } from '../trading/units'

export type SecuritySelection = SecurityRules & Record<string, unknown>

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

/**
 * The pre-freeze amount of the form `formOf` gives when the answer comes;
 * unordered, the last answer wins. Without a price it is 0; a failure keeps
 * the old amount.
 */
export async function refreshPreFreezeMoney(formOf: () => OrderForm): Promise<void> {
  const { code, market, price, quantity } = formOf()
  if (!hasPrice(price)) {
    formOf().money = 0
    return
  }
  try {
    const reply = await getPreFreezeAmount({ code, market, price, quantity })
    const money = replyNumber(reply, 'preFreezeAmount')
    if (money !== null) formOf().money = money
  } catch {
    // shown nowhere: the estimate keeps its last value
  }
}
