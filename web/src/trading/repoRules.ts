// Figures of a reverse-repo loan: lending days from the product name, the
// expected income, the order price of a yield, and the product list rows.
import Decimal from 'decimal.js'
import { PRICE_UNIT } from './constants'
import { decimalsOfTick, toDecimal } from './units'

/** Face value of one unit lent, yuan. */
export const REPO_UNIT_PRICE = 100
/** Decimals of the figures before a product is chosen. */
export const DEFAULT_REPO_DECIMALS = 2
/** Upper bound of the yield input. */
export const MAX_INCOME = 999999.999

/** Lending days: the name's characters from the third one on, as a number ("GC007" → 7); 0 when they are none. */
export function lendingDays(name: unknown): number {
  const rest = String(name ?? '').slice(2).trim()
  if (rest === '') return 0
  const n = Number(rest)
  return Number.isFinite(n) ? n : 0
}

/** Decimals of a product's figures: 5 minus the digits of its price step. */
export function repoDecimals(priceTick: unknown): number {
  return decimalsOfTick(priceTick)
}

/** yield / 365 × interest-bearing days × units, with `decimals` places. */
export function expectedIncome(income: unknown, bearingDay: unknown, quantity: unknown, decimals: number): string {
  const y = toDecimal(income) ?? new Decimal(0)
  const days = toDecimal(bearingDay) ?? new Decimal(0)
  const units = toDecimal(quantity) ?? new Decimal(0)
  return y.dividedBy(365).times(days).times(units).toFixed(decimals, Decimal.ROUND_HALF_UP)
}

/** The order price of a yield: yield × 10,000 exactly (1.855 → 18550); NaN when there is none. */
export function incomeToWire(income: unknown): number {
  const d = toDecimal(income)
  return d ? d.times(PRICE_UNIT).toNumber() : NaN
}

/** The yield to fill in from a displayed `last` ("--" and other non-numbers give 0). */
export function incomeOfLast(last: unknown): number {
  const d = toDecimal(last)
  return d ? d.toNumber() : 0
}

// ---- product list ------------------------------------------------------------

export interface RepoRow {
  code: string
  name: string
  market: number
  income: number | string
  preClose: number | string
  term: string
  day: number
  useable: string
  desirable: string
  [field: string]: unknown
}

function isObject(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value)
}

/** The rows of a GET_REVERSE_REPO_LIST reply or a PUSH_REVERSE_REPO payload; [] for anything else. */
export function repoRowsOf(reply: unknown): RepoRow[] {
  const list = isObject(reply) ? reply.reverseRepoList : undefined
  if (!Array.isArray(list)) return []
  return list.filter(isObject) as RepoRow[]
}

/**
 * Applies pushed rows to the shown list: a row whose code is shown is merged
 * into that row; rows of codes not shown are ignored. Returns the new list,
 * or null when nothing changed.
 */
export function mergeRepoPush(rows: readonly RepoRow[], pushed: readonly RepoRow[]): RepoRow[] | null {
  const byCode = new Map<string, RepoRow>()
  for (const row of pushed) if (row.code !== undefined && row.code !== null) byCode.set(String(row.code), row)
  let changed = false
  const next = rows.map((row) => {
    const incoming = byCode.get(String(row.code))
    if (!incoming) return row
    const merged = { ...row, ...incoming }
    if (Object.keys(merged).every((key) => merged[key] === row[key])) return row
    changed = true
    return merged
  })
  return changed ? next : null
}

/** Colour of a yield against the previous one: buy colour above, sell colour below. */
export function incomeColor(income: unknown, preClose: unknown): string | undefined {
  const now = toDecimal(income)
  const before = toDecimal(preClose)
  if (!now || !before) return undefined
  if (now.gt(before)) return 'var(--tableBuyColor)'
  if (now.lt(before)) return 'var(--tableSellColor)'
  return undefined
}

/** Whether the form has a market (the "可用资金" line shows "-" without one). */
export function hasMarket(market: unknown): boolean {
  return market !== null && market !== undefined && market !== '' && Number(market) !== 0
}
