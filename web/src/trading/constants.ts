// Trading constants shared by every trading screen. Numbers travel on the
// wire as JSON numbers.

// ---- sides -------------------------------------------------------------------
export const Side = {
  BUY: 1,
  SELL: 2,
} as const
export type SideValue = (typeof Side)[keyof typeof Side]

export const sideShortNames: Record<number, string> = { 1: '买', 2: '卖' }
export const sideLabels: Record<number, string> = { 1: '买入', 2: '卖出' }

// ---- markets -----------------------------------------------------------------
export const Market = {
  SH_A: 1,
  SZ_A: 2,
} as const
export type MarketValue = (typeof Market)[keyof typeof Market]

export const marketLabels: Record<number, string> = { 1: '沪A', 2: '深A' }

// ---- business types ----------------------------------------------------------
export const BusinessType = {
  STOCK: 1,
  BOND: 2,
  ETF: 3,
  NEW_STOCKS: 4,
  ALLOTMENT: 5,
  BOND_SWAP_STOCK: 6,
  REVERSE_REPO: 7,
} as const
export type BusinessTypeValue = (typeof BusinessType)[keyof typeof BusinessType]

// ---- order channels (field `channel` of order and deal records) ----------------
export const orderChannelLabels: Record<number, string> = {
  1: '普通交易',
  3: 'ETF申赎',
  4: '新股/债申购',
  5: '配股配债',
  6: '债转股',
  7: '通用回购逆回购',
  8: '算法交易',
  9: '算法增强[T0]',
  10: '聚合母单[T0]',
}

// ---- units -------------------------------------------------------------------
/**
 * Prices, ticks, price limits and money of security info records, order
 * requests, order and deal records and transfers are integers of 1/10,000
 * yuan; level-1 snapshots and the buyable-quantity and pre-freeze requests
 * use yuan.
 */
export const PRICE_UNIT = 10_000

// ---- order statuses (field `status`) ---------------------------------------------
export const orderStatusLabels: Record<number, string> = {
  0: '初始',
  1: '全部成交',
  2: '部分成交',
  3: '部分撤单',
  4: '未成交',
  5: '已撤单',
  6: '已拒绝',
  7: '未知订单状态',
}

// ---- price types (field `priceType`) ---------------------------------------------
/** The limit price; every other type is a market-price type. */
export const LIMIT_PRICE_TYPE = 2

export const priceTypeNames: Record<number, string> = {
  1: '最优5档即时成交剩余撤销申报',
  2: '限价',
  3: '最优5档即时成交剩余转限价申报',
  4: '本方最优价格申报',
  5: '对手方最优价格申报',
  6: '即时成交剩余撤销申报',
  7: '全额成交或撤销申报',
}

/** Price types offered per market, in offering order. */
export const marketPriceTypes: Record<number, readonly number[]> = {
  1: [2, 4, 5, 1, 3],
  2: [2, 4, 5, 7, 6, 1],
}

/** All seven, in the order filters list them. */
export const priceTypeFilterOrder: readonly number[] = [2, 4, 5, 7, 6, 1, 3]

export function isLimitPriceType(priceType: unknown): boolean {
  return Number(priceType) === LIMIT_PRICE_TYPE
}

// ---- security types ---------------------------------------------------------------
/**
 * Types whose smallest and default quantities on market 1 come from the
 * lower-limit fields; a buy order of them needs at least 200.
 */
export const MIN_LOT_SECURITY_TYPES: readonly number[] = [4, 5, 6, 41, 49, 50, 51, 52]
export const MIN_LOT_BUY_QUANTITY = 200

export function isMinLotSecurityType(securityTypeIndex: unknown): boolean {
  return MIN_LOT_SECURITY_TYPES.includes(Number(securityTypeIndex))
}
