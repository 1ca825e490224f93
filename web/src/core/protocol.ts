// The trading-server protocol as the page drives it: command codes, clusters
// and the units of the payloads.
import Decimal from 'decimal.js'

export const CommandCode = {
  // session
  HAND_SHAKE1: '01',
  HAND_SHAKE2: '02',
  LOGIN: '03',
  LOGOUT: '04',
  SYNC_SEQ: '05',
  // security information
  GET_SECURITY_INFO: '061',
  GET_REVERSE_REPO: '062',
  GET_REVERSE_REPO_LIST: '0621',
  PUSH_REVERSE_REPO: '0622',
  QUERY_NEW_STOCKS: '063',
  GET_NEW_STOCKS: '0631',
  PUSH_NEW_STOCKS: '0632',
  QUERY_ALLOTMENT: '064',
  GET_ALLOTMENTS: '0641',
  PUSH_ALLOTMENTS: '0642',
  GET_BOND_SWAP_STOCK: '065',
  GET_BOND_STOCK_POSITION: '0651',
  PUSH_BOND_STOCK_POSITION: '0652',
  GET_ETF_INFO: '066',
  GET_ETF_LIST: '0661',
  GET_ETF_BASKET: '0662',
  // quotes
  SUBSCRIBE_STOCK: '07',
  PUSH_L1_SNAP: '071',
  GET_L1_SNAP: '08',
  GET_INDEX: '09',
  PUSH_INDEX: '091',
  // orders
  ADD_ORDER: '10',
  PUSH_ORDER_UPDATE: '101',
  PUSH_ORDER_DEAL: '102',
  BATCH_ADD_ORDER: '11',
  CANCEL_ORDER: '12',
  CANCEL_ORDER_SUCCESS: '121',
  CANCEL_ORDER_FAIL: '122',
  BATCH_CANCEL_ORDER: '13',
  CANCEL_ORDER_REPLACE: '14',
  CANCEL_ORDER_REPLACE_SUCCESS: '141',
  CANCEL_ORDER_REPLACE_FAIL: '142',
  // funds and positions
  GET_ASSET: '15',
  PUSH_ASSET: '151',
  GET_POSITION: '16',
  PUSH_POSITION: '161',
  PUSH_TRADE_LOG: '17',
  GET_RATE: '18',
  GET_BUY_QUANTITY: '181',
  GET_PRE_FREEZE_AMOUNT: '182',
  // transfers between this counter and the main counter
  DOV_TRANSFER: '19',
  DOV_TRANSFER_PUSH: '191',
  GET_DOV_TRANSFER: '192',
  GET_MAIN_CABINET_ASSET: '193',
  // algorithms
  CREATE_ALGO_ORDER: '20',
  ALGO_LIST_QUERY: '201',
  ALGO_TRADE_QUERY: '202',
  ALGO_TRADE_PUSH: '203',
  CANCEL_ALGO_ORDER: '204',
  ALGO_ENHANCE_QUERY: '205',
  ALGO_ENHANCE_PUSH: '206',
  BATCH_CREATE_ALGO: '207',
  CREATE_ALGO_BASKET: '21',
  ALGO_BASKET_QUERY: '211',
  ALGO_BASKET_TASK: '212',
  ALGO_BASKET_CHILDREN: '214',
  ALGO_BASKET_CHILDREN_PUSH: '215',
  // other
  BATCH_QUERY_CODE: '22',
  ADD_ETF_ORDER: '23',
} as const

export type CommandCodeName = keyof typeof CommandCode
export type CommandCodeValue = (typeof CommandCode)[CommandCodeName]

// ---- clusters ----------------------------------------------------------------
export const CLUSTER_SHANGHAI = 1
export const CLUSTER_SHENZHEN = 2
/** Both centres; only in account settings, never on the wire. */
export const CLUSTER_BOTH = 3

export const clusterLabels: Record<number, string> = {
  1: '上海中心',
  2: '深圳中心',
  3: '双中心',
}

/** "上海中心", "深圳中心"; a cluster without a name as its number. */
export function clusterName(cluster: string | number): string {
  const key = Number(cluster)
  return key === 1 || key === 2 ? clusterLabels[key]! : String(cluster)
}

export const CLUSTER_BOTH_OPTION_LABEL = '双中心（上海+深圳）'

// ---- units -------------------------------------------------------------------
// Prices and money travel as integers of 1/10,000 yuan.
const MONEY_SCALE = 10_000

function asDecimal(value: unknown): Decimal | null {
  if (typeof value === 'number') return Number.isFinite(value) ? new Decimal(value) : null
  if (typeof value === 'string' && value.trim() !== '') {
    try {
      return new Decimal(value.trim())
    } catch {
      return null
    }
  }
  return null
}

/** Yuan to the wire's 1/10,000 units. */
export function toWireMoney(value: number | string): number {
  const d = asDecimal(value)
  if (!d) return NaN
  return d.times(MONEY_SCALE).toNumber()
}

/** The wire's 1/10,000 units to yuan; a value that is not a number, or 0, comes back unchanged. */
export function fromWireMoney<T>(value: T): T | number {
  const d = asDecimal(value)
  if (!d || d.isZero()) return value
  return d.dividedBy(MONEY_SCALE).toNumber()
}

/** Decimals of a security's prices: 5 minus the digits of its price step. */
export function priceDecimals(priceTick: number): number {
  const digits = String(Math.trunc(Math.abs(priceTick))).length
  return Math.max(0, 5 - digits)
}

/** A wire price as text with the decimals its price step gives (123400, 10 → "12.340"). */
export function formatWirePrice(value: unknown, priceTick: number): string {
  const d = asDecimal(value)
  if (!d) return '--'
  return d.dividedBy(MONEY_SCALE).toFixed(priceDecimals(priceTick))
}
