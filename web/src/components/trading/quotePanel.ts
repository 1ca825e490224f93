// What the quote panel derives from a displayed snapshot: colours by sign,
// the buy/sell ratio bar and which prices can be clicked.
import { toFiniteNumber } from '../../trading/format'

export const UPPER_COLOR = 'var(--tradePanelUpperColor)'
export const LOWER_COLOR = 'var(--tradePanelLowerColor)'
export const NEUTRAL_COLOR = 'var(--tradePanelColor)'
export const BID_LEVEL_COLOR = 'var(--tradePanelRedColor)'
export const ASK_LEVEL_COLOR = 'var(--tradePanelGreenColor)'

export interface QuoteLevel {
  lev: number
  price: number | string
  num: number | string
  quantity?: number
  dev?: number
}

export interface QuoteSnapshot {
  code: string
  market: number
  name: string
  last: number | string
  preClose: number | string
  riseFallRange: number | string
  riseFallPer: number | string
  upper: number | string
  lower: number | string
  total: number
  totalBuys: number
  totalSells: number
  sellDatas: QuoteLevel[]
  buyDatas: QuoteLevel[]
}

/** Above 0 the upper colour, below 0 the lower one, else (0 or not a number) the plain one. */
export function signColor(value: unknown): string {
  const n = toFiniteNumber(value)
  if (n === null || n === 0) return NEUTRAL_COLOR
  return n > 0 ? UPPER_COLOR : LOWER_COLOR
}

/** Coloured by the sign of price − previous close. */
export function priceColor(price: unknown, preClose: unknown): string {
  const p = toFiniteNumber(price)
  const c = toFiniteNumber(preClose)
  if (p === null || c === null) return NEUTRAL_COLOR
  return p > c ? UPPER_COLOR : p < c ? LOWER_COLOR : NEUTRAL_COLOR
}

/** A change shown with a leading "+" when above 0. */
export function signedText(value: unknown): string {
  const n = toFiniteNumber(value)
  const text = value === null || value === undefined ? '--' : String(value)
  return n !== null && n > 0 ? `+${text}` : text
}

/** The price a click writes into the form: only a non-zero number. */
export function clickablePrice(value: unknown): number | null {
  const n = toFiniteNumber(value)
  return n === null || n === 0 ? null : n
}

export interface RatioBar {
  visible: boolean
  /** Width of the buy part in percent, 0-100. */
  buyPercent: number
  /** Colour of the buy part; none while the total is not above 1. */
  buyColor: string | null
  sellColor: string
  hint: string
}

export function ratioBar(snapshot: Pick<QuoteSnapshot, 'total' | 'totalBuys' | 'totalSells'>): RatioBar {
  const total = toFiniteNumber(snapshot.total) ?? 0
  const buys = toFiniteNumber(snapshot.totalBuys) ?? 0
  const percent = total > 0 ? (buys / total) * 100 : 0
  return {
    visible: total > 0,
    buyPercent: Math.min(100, Math.max(0, percent)),
    buyColor: total > 1 ? UPPER_COLOR : null,
    sellColor: LOWER_COLOR,
    hint: `合计买卖数量：${snapshot.totalBuys} / ${snapshot.totalSells}`,
  }
}

export interface StarBadge {
  text: string
  hint: string
}

export function starBadge(starType: unknown): StarBadge | null {
  const type = Number(starType)
  if (type === 1) return { text: '成', hint: '新注册科创成长层股票' }
  if (type === 2) return { text: '成1', hint: '存量科创成长层股票' }
  return null
}
