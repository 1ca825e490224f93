// A list row handed to the regular order forms (context menu and the position
// list's double-click): the row's security is looked up with the command of
// its business type and the first record found fills the chosen form.
import type { RowRecord } from '../../components/grid/columns'
import { lookupSecurities, DEFAULT_LOOKUP_LIMIT, type SecurityInfo } from '../../trading/securityLookup'
import { BusinessType, Side } from '../../trading/constants'
import { useRegularBuyStore, type SecuritySelection } from '../../stores/regularBuy'
import { useRegularSellStore } from '../../stores/regularSell'
import { useRegularTransactionStore } from '../../stores/regularTransaction'

export interface OrderForms {
  lookup(code: string, businessType: number, market: number | undefined): Promise<SecurityInfo[]>
  buy(info: SecurityInfo): Promise<unknown> | unknown
  sell(info: SecurityInfo): Promise<unknown> | unknown
  setOrderType(side: number): void
}

export function regularOrderForms(): OrderForms {
  return {
    lookup: (code, businessType, market) => lookupSecurities(code, businessType, { market, limit: DEFAULT_LOOKUP_LIMIT }),
    buy: (info) => useRegularBuyStore().setBuyState(info as SecuritySelection),
    sell: (info) => useRegularSellStore().setSellState(info as SecuritySelection),
    setOrderType: (side) => useRegularTransactionStore().updateOrderType(side),
  }
}

/** A row without a business type is an ordinary security, as in the row menu. */
function businessTypeOf(row: RowRecord): number {
  const type = row.businessType
  return type === null || type === undefined || type === '' ? BusinessType.STOCK : Number(type)
}

function marketOf(row: RowRecord): number | undefined {
  const market = Number(row.market)
  return row.market === null || row.market === undefined || row.market === '' || !Number.isFinite(market) ? undefined : market
}

/**
 * Fills the buy form (action 1) or the sell form (action 2) from the row.
 * Only ordinary stocks and bonds have a regular form; other rows and other
 * actions change nothing. A failed or empty look-up changes nothing either.
 * Resolves whether a form was filled.
 */
export async function fillOrderForm(row: RowRecord | null | undefined, action: unknown, forms: OrderForms = regularOrderForms()): Promise<boolean> {
  if (!row) return false
  const side = Number(action)
  if (side !== Side.BUY && side !== Side.SELL) return false
  const businessType = businessTypeOf(row)
  if (businessType !== BusinessType.STOCK && businessType !== BusinessType.BOND) return false
  let first: SecurityInfo | undefined
  try {
    ;[first] = await forms.lookup(String(row.code ?? ''), businessType, marketOf(row))
  } catch {
    return false
  }
  if (!first) return false
  const filling = side === Side.BUY ? forms.buy(first) : forms.sell(first)
  forms.setOrderType(side)
  try {
    await filling
  } catch {
    // the form shows its own state; nothing more to tell here
  }
  return true
}
