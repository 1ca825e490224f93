// Rows of a batch-order import: the columns, mapping a read file onto rows,
// the row checks, the code check, the conversion into wire entries and how
// the orders split into requests per cluster.
import { chunksOf } from './cancelOrders'
import { priceTypeNames, sideShortNames, marketLabels } from './constants'
import { toDecimal, yuanToWire } from './units'
import type { ImportTable } from '../core/importFile'

export interface BatchRow {
  id: number
  code: string
  name: string
  side: string | number
  market: string | number
  priceType: string | number
  price: string | number
  quantity: string | number
  error: string
}

export type BatchField = Exclude<keyof BatchRow, 'id'>

/** The preview's columns in order; `name` is also the file's column name. */
export const BATCH_COLUMNS: readonly { field: BatchField; name: string }[] = [
  { field: 'code', name: '证券代码' },
  { field: 'name', name: '证券名称' },
  { field: 'side', name: '方向' },
  { field: 'market', name: '市场' },
  { field: 'priceType', name: '价格条件' },
  { field: 'price', name: '委托价格' },
  { field: 'quantity', name: '委托数量' },
  { field: 'error', name: '备注' },
]

const FIELD_BY_NAME = new Map<string, BatchField>(BATCH_COLUMNS.map((c) => [c.name, c.field]))

/** The columns a file must have, in template order. */
export const TEMPLATE_COLUMNS = ['证券代码', '方向', '市场', '价格条件', '委托价格', '委托数量'] as const

export const TEMPLATE_EXAMPLE: readonly (string | number)[] = ['000001', 1, 2, 2, 13.2, 1000]

/** One template row keyed by the column names. */
export function templateRow(): Record<string, unknown> {
  const row: Record<string, unknown> = {}
  TEMPLATE_COLUMNS.forEach((name, i) => (row[name] = TEMPLATE_EXAMPLE[i]))
  return row
}

export const ERROR_SEPARATOR = '；'

export function newBatchRow(id: number): BatchRow {
  return { id, code: '', name: '', side: 1, market: 1, priceType: 2, price: 0, quantity: 0, error: '' }
}

export function isValidRow(row: BatchRow): boolean {
  return row.error === ''
}

export function appendError(row: BatchRow, text: string): void {
  if (!text) return
  row.error = row.error ? `${row.error}${ERROR_SEPARATOR}${text}` : text
}

/** Template names missing from the file's columns. */
export function missingColumns(columns: readonly string[]): string[] {
  return TEMPLATE_COLUMNS.filter((name) => !columns.includes(name))
}

function text(value: unknown): string {
  return value === null || value === undefined ? '' : String(value)
}

function isBlank(value: unknown): boolean {
  return text(value).trim() === ''
}

/** The errors of one row, in check order. */
export function rowErrors(row: BatchRow): string[] {
  const errors: string[] = []
  if (isBlank(row.price)) {
    errors.push('委托价格不能为空')
  } else {
    // Not in the file's rules as such, but a price that is no number would
    // travel as null; a row with one must never be sent.
    const price = toDecimal(text(row.price))
    if (!price || price.isNegative()) errors.push('委托价格必须是不小于0的数字')
  }
  if (isBlank(row.quantity)) {
    errors.push('委托数量不能为空')
  } else {
    const quantity = toDecimal(text(row.quantity))
    if (!quantity || !quantity.isInteger() || quantity.lte(0)) errors.push('委托数量必须是正整数')
  }
  const side = text(row.side).trim()
  if (side !== '1' && side !== '2') errors.push('方向不在允许范围（1、2）内')
  const market = text(row.market).trim()
  if (market !== '1' && market !== '2') errors.push('市场不在允许范围（1、2）内')
  if (!/^[1-7]$/.test(text(row.priceType).trim())) errors.push('价格条件不在允许范围（1-7）内')
  return errors
}

/** A checked row from one line of the file; ids come from `nextId`. */
export function mapRow(table: ImportTable, values: readonly string[], id: number): BatchRow {
  const row = newBatchRow(id)
  table.columns.forEach((name, i) => {
    const field = FIELD_BY_NAME.get(name)
    if (field) row[field] = values[i] ?? ''
  })
  row.error = text(row.error)
  row.code = text(row.code)
  row.name = text(row.name)
  appendError(row, rowErrors(row).join(ERROR_SEPARATOR))
  return row
}

// ---- shown values --------------------------------------------------------------

function shownBy(labels: Record<number, string>, value: unknown): string {
  const key = text(value).trim()
  return /^\d+$/.test(key) && labels[Number(key)] !== undefined ? labels[Number(key)]! : text(value)
}

export const sideText = (value: unknown) => shownBy(sideShortNames, value)
export const marketText = (value: unknown) => shownBy(marketLabels, value)
export const priceTypeText = (value: unknown) => shownBy(priceTypeNames, value)

// ---- code check ------------------------------------------------------------------

export interface CodeQuery {
  id: number
  code: string
  market: string | number
}

export const CODE_CHECK_INCOMPLETE = '证券代码校验返回数据不完整'

/** Applies one BATCH_QUERY_CODE reply to its chunk of rows, entry by position. */
export function applyCodeReply(rows: BatchRow[], reply: unknown): void {
  const list = reply && typeof reply === 'object' ? (reply as { dataList?: unknown }).dataList : undefined
  if (!Array.isArray(list) || list.length !== rows.length) throw CODE_CHECK_INCOMPLETE
  list.forEach((entry, i) => {
    const row = rows[i]!
    const e = entry && typeof entry === 'object' ? (entry as Record<string, unknown>) : {}
    if (e.error !== undefined && e.error !== null && e.error !== '') appendError(row, text(e.error))
    else if (e.name !== undefined && e.name !== null) row.name = text(e.name)
  })
}

// ---- orders ---------------------------------------------------------------------

export interface BatchOrderEntry {
  code: string
  side: number
  market: number
  priceType: number
  price: number
  quantity: number
}

export function toOrderEntry(row: BatchRow): BatchOrderEntry {
  return {
    code: row.code,
    side: Number(text(row.side).trim()),
    market: Number(text(row.market).trim()),
    priceType: Number(text(row.priceType).trim()),
    price: yuanToWire(text(row.price)),
    quantity: Number(text(row.quantity).trim()),
  }
}

type TargetOf = (market: number) => number | null

/** Orders grouped by target cluster in first-seen order; null when some order has none. */
export function groupByTarget<T extends { market: number }>(
  orders: readonly T[],
  targetOf: TargetOf,
): { cluster: number; orders: T[] }[] | null {
  const groups = new Map<number, T[]>()
  for (const order of orders) {
    const cluster = targetOf(order.market)
    if (cluster === null || cluster === undefined) return null
    const list = groups.get(cluster) ?? []
    list.push(order)
    groups.set(cluster, list)
  }
  return [...groups].map(([cluster, list]) => ({ cluster, orders: list }))
}

/** How many requests a list of orders needs. */
export function batchCount(orders: readonly { market: number }[], maxBatchCount: number, targetOf: TargetOf): number {
  const whole = chunksOf(orders, maxBatchCount).length
  if (whole <= 1) return whole
  const groups = groupByTarget(orders, targetOf)
  if (!groups) return whole
  return groups.reduce((sum, g) => sum + chunksOf(g.orders, maxBatchCount).length, 0)
}
