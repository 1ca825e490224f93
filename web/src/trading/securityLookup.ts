// Security look-up as the code inputs and lists use it: the look-up command
// of the business type, on the active cluster, answering the records found.
import { lookupSecurity } from './requests'

/** One record of a look-up reply; the page keeps it whole as a selection. */
export interface SecurityInfo {
  code: string
  name: string
  market: number
  businessType?: number
  priceTick?: number
  preClose?: number
  maxPrice?: number
  minPrice?: number
  status?: number
  securityTypeIndex?: number
  starType?: number
  buyQtyUnit?: number
  sellQtyUnit?: number
  marketBuyQtyUnit?: number
  marketSellQtyUnit?: number
  buyQtyUpperLimit?: number
  sellQtyUpperLimit?: number
  marketBuyQtyUpperLimit?: number
  marketSellQtyUpperLimit?: number
  buyQtyLowerLimit?: number
  marketBuyQtyLowerLimit?: number
  [field: string]: unknown
}

// The shared request wrapper names business types; the screens number them.
const BUSINESS_KEYS: Record<number, string> = {
  1: 'stock',
  2: 'bond',
  3: 'etf',
  4: 'newStock',
  5: 'allotment',
  6: 'bondSwap',
  7: 'reverseRepo',
}

export const DEFAULT_LOOKUP_LIMIT = 10

/**
 * Looks `text` up among the securities of `businessType`. A business type
 * without a look-up command sends nothing and finds nothing; a failing request
 * rejects with its text as `linkClient` gives it.
 */
export async function lookupSecurities(
  text: string,
  businessType: number,
  options: { market?: number; limit?: number } = {},
): Promise<SecurityInfo[]> {
  const key = BUSINESS_KEYS[businessType]
  if (!key) return []
  const reply = await lookupSecurity(key, text, options.market, options.limit ?? DEFAULT_LOOKUP_LIMIT)
  const list = reply && typeof reply === 'object' ? (reply as { securityInfo?: unknown }).securityInfo : undefined
  if (!Array.isArray(list)) return []
  return list.filter((item): item is SecurityInfo => !!item && typeof item === 'object' && !Array.isArray(item))
}
