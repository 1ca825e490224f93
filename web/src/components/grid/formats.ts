// Cell texts of the lists: grouped numbers, prices in units of 1/10,000 yuan,
// times of day, and the enumerations with their names and colours.
import Decimal from 'decimal.js'
import {
  PRICE_UNIT,
  marketLabels,
  orderChannelLabels,
  orderStatusLabels,
  priceTypeNames,
  sideShortNames,
} from '../../trading/constants'

export const EMPTY_TEXT = '--'

/** Null, undefined, "", NaN and false count as no value. */
export function isMissing(value: unknown): boolean {
  return (
    value === null ||
    value === undefined ||
    value === '' ||
    value === false ||
    (typeof value === 'number' && Number.isNaN(value))
  )
}

/**
 * Thousands separators on the integer part; the fraction, when there is one,
 * is kept exactly as it came (1234567.891 → "1,234,567.891").
 */
export function formatGroupedNumber(value: unknown): string {
  if (isMissing(value)) return EMPTY_TEXT
  const text = String(value)
  const dot = text.indexOf('.')
  const integer = dot < 0 ? text : text.slice(0, dot)
  const fraction = dot < 0 ? null : text.slice(dot + 1)
  // Grouping works on the digits themselves, so large amounts keep every digit;
  // a text that is not a number is shown as it is.
  const match = /^([+-]?)(\d+)$/.exec(integer)
  if (!match) return text
  const grouped = match[1]! + match[2]!.replace(/^0+(?=\d)/, '').replace(/\B(?=(\d{3})+(?!\d))/g, ',')
  return fraction === null ? grouped : `${grouped}.${fraction}`
}

/** A non-zero number divided by 10,000 in exact decimal arithmetic; anything else unchanged. */
export function priceToYuan(value: unknown): unknown {
  if (typeof value !== 'number' || value === 0 || !Number.isFinite(value)) return value
  return new Decimal(value).div(PRICE_UNIT).toFixed()
}

/** 123400 → "12.34"; 0 → "0"; a missing price → "--". */
export function formatPrice(value: unknown): string {
  return formatGroupedNumber(priceToYuan(value))
}

const two = (n: number): string => String(n).padStart(2, '0')

/** UNIX seconds as the local "hh:mm:ss"; 0, a missing or an unreadable value as "--". */
export function formatTimeOfDay(value: unknown): string {
  if (isMissing(value) || value === 0 || value === '0') return EMPTY_TEXT
  const seconds = Number(value)
  if (!Number.isFinite(seconds) || seconds === 0) return EMPTY_TEXT
  const date = new Date(seconds * 1000)
  if (Number.isNaN(date.getTime())) return EMPTY_TEXT
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
}

// ---- enumerations -------------------------------------------------------------

export type EnumNames = Readonly<Record<string, string>>

export const sideNames: EnumNames = sideShortNames
export const marketNames: EnumNames = marketLabels
export const priceTypeEnumNames: EnumNames = priceTypeNames
export const channelNames: EnumNames = orderChannelLabels

/** The status is a position in the list of the eight names. */
export const orderStatusNames: readonly string[] = [0, 1, 2, 3, 4, 5, 6, 7].map((s) => orderStatusLabels[s]!)

export const algorithmStatusNames: readonly string[] = [
  '初始',
  '创建中',
  '已创建',
  '运行中',
  '撤单中',
  '已撤单',
  '已完成',
  '拒单/废单',
  '异常终止',
]

function asTable(names: EnumNames | readonly string[]): Record<string, string> {
  const table: Record<string, string> = {}
  if (Array.isArray(names)) names.forEach((name, index) => (table[String(index)] = name))
  else Object.assign(table, names)
  return table
}

/** The table a column exports its values through (value text → name). */
export function enumExportMap(names: EnumNames | readonly string[]): Record<string, string> {
  return asTable(names)
}

/** The name of a value, or the value itself when it has none (nothing when missing). */
export function enumText(names: EnumNames | readonly string[], value: unknown): string {
  if (value === null || value === undefined) return ''
  const key = String(value)
  const name = Object.prototype.hasOwnProperty.call(names, key) ? (names as Record<string, unknown>)[key] : undefined
  return typeof name === 'string' ? name : key
}

// ---- colours -------------------------------------------------------------------

// A side's colour is a class of the cell's (grid.css: cell-side-buy, cell-side-sell).

const statusColors: Readonly<Record<string, string>> = {
  0: 'var(--tableInitColor)',
  1: 'var(--tableAllPartTradeColor)',
  2: 'var(--tablePartTradeColor)',
  3: 'var(--tablePartCancelColor)',
  4: 'var(--tableNoTradeColor)',
  5: 'var(--tableCancelColor)',
  6: 'var(--tableRejectColor)',
}

export const ERROR_COLOR = 'var(--tableErrorColor)'

/**
 * A cell's style of text colour: no colour clears the one the cell had, as
 * the grid only sets what a style names (a value turning to one without a
 * colour kept the colour of the value before).
 */
export function colourStyle(color: string | undefined): { color: string } {
  return { color: color ?? '' }
}

function lookup(table: Readonly<Record<string, string>>, value: unknown): string | undefined {
  if (value === null || value === undefined) return undefined
  const key = String(value)
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined
}

/** The colour of an order status; status 7 and unknown ones have none. */
export function orderStatusColor(status: unknown): string | undefined {
  return lookup(statusColors, status)
}
