// The checks of one imported cell, shared by the batch-order and the
// algorithm imports, CSV and spreadsheet alike. A cell is read trimmed; numbers
// are accepted only in plain decimal notation ("1e3", "1,000", "0x10" and
// "Infinity" are refused), so what the user sees is what goes on the wire.
import { Market } from './constants'

/** A value's text as it stands; "" for a missing one. */
export function rawText(value: unknown): string {
  return value === null || value === undefined ? '' : String(value)
}

/** A cell's text, trimmed; "" for a missing cell. */
export function cellText(value: unknown): string {
  return rawText(value).trim()
}

export function isBlankCell(value: unknown): boolean {
  return cellText(value) === ''
}

const PLAIN_DECIMAL = /^\d+(\.\d+)?$/
const SIGNED_DECIMAL = /^-?\d+(\.\d+)?$/
const PLAIN_INTEGER = /^\d+$/
const SIGNED_INTEGER = /^-?\d+$/

/** Shanghai and Shenzhen A-share codes are six digits. */
const A_SHARE_CODE = /^\d{6}$/

/** Digits after the decimal point of a plain decimal text. */
export function decimalsOf(text: string): number {
  const dot = text.indexOf('.')
  return dot < 0 ? 0 : text.length - dot - 1
}

export function isPlainDecimal(text: string, signed = false): boolean {
  return (signed ? SIGNED_DECIMAL : PLAIN_DECIMAL).test(text)
}

export function isPlainInteger(text: string, signed = false): boolean {
  return (signed ? SIGNED_INTEGER : PLAIN_INTEGER).test(text)
}

function isZero(text: string): boolean {
  return /^0+(\.0+)?$/.test(text)
}

/** Whole digits a wire amount may have: ×10,000 it stays a safe integer. */
const MAX_WHOLE_DIGITS = 11

export function tooLarge(text: string): boolean {
  return text.split('.')[0]!.replace(/^0+/, '').length > MAX_WHOLE_DIGITS
}

/** Code of a market: required, six digits. */
export function codeError(value: unknown): string {
  const code = cellText(value)
  if (code === '') return '证券代码不能为空'
  if (!A_SHARE_CODE.test(code)) return '证券代码应为6位数字'
  return ''
}

export const MARKET_RANGE_ERROR = '市场不在允许范围（1、2）内'

export function marketError(value: unknown): string {
  const market = cellText(value)
  return market === String(Market.SH_A) || market === String(Market.SZ_A) ? '' : MARKET_RANGE_ERROR
}

/**
 * A positive amount in plain decimal digits with at most `maxDecimals`
 * decimals; `zeroAllowed` where the value is ignored. `title` names the cell.
 */
export function positiveDecimalError(value: unknown, title: string, maxDecimals: number, zeroAllowed = false): string {
  const text = cellText(value)
  if (text === '') return `${title}不能为空`
  if (!isPlainDecimal(text)) return `${title}必须是不带符号的十进制数字`
  if (isZero(text) && !zeroAllowed) return `${title}必须大于0`
  if (decimalsOf(text) > maxDecimals) return `${title}最多${maxDecimals}位小数`
  if (tooLarge(text)) return `${title}超出范围`
  return ''
}

/** A positive whole number in plain digits. */
export function positiveIntegerError(value: unknown, title: string): string {
  const text = cellText(value)
  if (text === '') return `${title}不能为空`
  if (!isPlainInteger(text)) return `${title}必须是正整数`
  if (isZero(text)) return `${title}必须大于0`
  if (!Number.isSafeInteger(Number(text))) return `${title}超出范围`
  return ''
}

/** "true"/"false" in any case; null for anything else. */
export function yesNo(value: unknown): boolean | null {
  if (value === true || value === false) return value
  const text = cellText(value).toLowerCase()
  return text === 'true' ? true : text === 'false' ? false : null
}

// ---- row errors and the code check ------------------------------------------------------

export const ERROR_SEPARATOR = '；'

/** A row's error text with one more message after it. */
export function withError(current: unknown, message: string): string {
  const text = rawText(current)
  if (!message) return text
  return text ? `${text}${ERROR_SEPARATOR}${message}` : message
}

/** How a code-check reply marks a row: the server's error joins its errors, else the server's name is its own. */
export interface CodeReplyMarks<R> {
  error(row: R, text: string): void
  name(row: R, name: string): void
}

/**
 * Applies one BATCH_QUERY_CODE reply to its chunk of rows, entry by position.
 * Throws `incomplete` when the reply does not answer every row.
 */
export function applyCodeReplyTo<R>(rows: readonly R[], reply: unknown, incomplete: string, marks: CodeReplyMarks<R>): void {
  const list = reply && typeof reply === 'object' ? (reply as { dataList?: unknown }).dataList : undefined
  if (!Array.isArray(list) || list.length !== rows.length) throw incomplete
  list.forEach((entry, i) => {
    const e = entry && typeof entry === 'object' ? (entry as Record<string, unknown>) : {}
    const error = rawText(e.error)
    if (error) marks.error(rows[i]!, error)
    else if (e.name !== undefined && e.name !== null) marks.name(rows[i]!, rawText(e.name))
  })
}

/** The names of `required` that the file's columns lack, in the order required. */
export function missingNames(required: readonly string[], columns: readonly string[]): string[] {
  return required.filter((name) => !columns.includes(name))
}

/** A code's label (a side, a market, a price type) for the shown value, or the value as read. */
export function labelText(labels: Record<number, string>, value: unknown): string {
  const key = rawText(value).trim()
  return /^\d+$/.test(key) && labels[Number(key)] !== undefined ? labels[Number(key)]! : rawText(value)
}
