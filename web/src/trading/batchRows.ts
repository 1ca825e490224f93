// Rows of a batch-order import: the columns, mapping a read file onto rows,
// the row checks, the code check, the conversion into wire entries and how
// the orders split into requests per cluster.
import { chunksOf } from './cancelOrders'
import { isLimitPriceType, Market, priceTypeNames, sideShortNames, marketLabels } from './constants'
import { checkPrice, checkQuantity, checkSecurity, emptyOrderForm, type OrderForm, type SecurityRules } from './orderRules'
import { decimalsOfTick, yuanToWire } from './units'
import {
  cellText,
  codeError,
  applyCodeReplyTo,
  decimalsOf,
  ERROR_SEPARATOR,
  isBlankCell,
  labelText,
  marketError,
  missingNames,
  positiveDecimalError,
  positiveIntegerError,
  rawText as text,
  withError,
} from './importRules'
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

export { ERROR_SEPARATOR }

export function newBatchRow(id: number): BatchRow {
  return { id, code: '', name: '', side: 1, market: 1, priceType: 2, price: 0, quantity: 0, error: '' }
}

export function isValidRow(row: BatchRow): boolean {
  return row.error === ''
}

export function appendError(row: BatchRow, text: string): void {
  row.error = withError(row.error, text)
}

/** Template names missing from the file's columns. */
export function missingColumns(columns: readonly string[]): string[] {
  return missingNames(TEMPLATE_COLUMNS, columns)
}

/** Wire prices are whole 1/10,000 yuan: no price may have more decimals before its security is known. */
export const WIRE_PRICE_DECIMALS = 4

/** A price the price type ignores: Shenzhen market-price orders carry none of their own. */
function priceIgnored(row: BatchRow): boolean {
  return cellText(row.market) === String(Market.SZ_A) && /^[1-7]$/.test(cellText(row.priceType)) && !isLimitPriceType(Number(cellText(row.priceType)))
}

/** The errors of one row, in check order; every value is read trimmed. */
export function rowErrors(row: BatchRow): string[] {
  const errors: string[] = []
  const code = codeError(row.code)
  if (code) errors.push(code)
  if (isBlankCell(row.price)) errors.push('委托价格不能为空')
  else {
    const price = positiveDecimalError(row.price, '委托价格', WIRE_PRICE_DECIMALS, priceIgnored(row))
    if (price) errors.push(price)
  }
  if (isBlankCell(row.quantity)) errors.push('委托数量不能为空')
  else {
    const quantity = positiveIntegerError(row.quantity, '委托数量')
    if (quantity) errors.push(quantity)
  }
  const side = cellText(row.side)
  if (side !== '1' && side !== '2') errors.push('方向不在允许范围（1、2）内')
  const market = marketError(row.market)
  if (market) errors.push(market)
  if (!/^[1-7]$/.test(cellText(row.priceType))) errors.push('价格条件不在允许范围（1-7）内')
  return errors
}

/** The order form a row stands for, so the order-entry rules can judge it. */
function formOf(row: BatchRow): OrderForm {
  return {
    ...emptyOrderForm(Number(cellText(row.side))),
    code: cellText(row.code),
    name: row.name,
    market: Number(cellText(row.market)),
    priceType: Number(cellText(row.priceType)),
    price: Number(cellText(row.price)),
    quantity: Number(cellText(row.quantity)),
  }
}

/**
 * The errors of a row that passed `rowErrors` against its security's trading
 * rules: tradable, price decimals of its tick, the price limits and the lot
 * rules of the order entry. No record: the security is unknown.
 */
export function securityRuleErrors(row: BatchRow, info: SecurityRules | null): string[] {
  const form = formOf(row)
  const security = checkSecurity(form.code, info)
  if (security || !info) return [security || '证券代码不合法或与业务类型不匹配']
  const errors: string[] = []
  const decimals = decimalsOfTick(info.priceTick)
  if (!priceIgnored(row) && decimalsOf(cellText(row.price)) > decimals) errors.push(`委托价格最多${decimals}位小数`)
  const price = checkPrice(info, form).error
  if (price) errors.push(price)
  const quantity = checkQuantity(info, form)
  if (quantity) errors.push(quantity)
  return errors
}

/** A checked row from one line of the file; `problem` is what reading the line found wrong. */
export function mapRow(table: ImportTable, values: readonly string[], id: number, problem = ''): BatchRow {
  const row = newBatchRow(id)
  table.columns.forEach((name, i) => {
    const field = FIELD_BY_NAME.get(name)
    if (field) row[field] = values[i] ?? ''
  })
  row.error = text(row.error)
  row.code = cellText(row.code)
  row.name = text(row.name)
  appendError(row, problem)
  appendError(row, rowErrors(row).join(ERROR_SEPARATOR))
  return row
}

// ---- shown values --------------------------------------------------------------

export const sideText = (value: unknown) => labelText(sideShortNames, value)
export const marketText = (value: unknown) => labelText(marketLabels, value)
export const priceTypeText = (value: unknown) => labelText(priceTypeNames, value)

// ---- code check ------------------------------------------------------------------

export interface CodeQuery {
  id: number
  code: string
  market: string | number
}

export const CODE_CHECK_INCOMPLETE = '证券代码校验返回数据不完整'

/** Applies one BATCH_QUERY_CODE reply to its chunk of rows, entry by position. */
export function applyCodeReply(rows: BatchRow[], reply: unknown): void {
  applyCodeReplyTo(rows, reply, CODE_CHECK_INCOMPLETE, { error: appendError, name: (row, name) => (row.name = name) })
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

/** A valid row on the wire: every number a whole number of the wire's unit. */
export function toOrderEntry(row: BatchRow): BatchOrderEntry {
  return {
    code: cellText(row.code),
    side: Number(cellText(row.side)),
    market: Number(cellText(row.market)),
    priceType: Number(cellText(row.priceType)),
    price: yuanToWire(cellText(row.price)),
    quantity: Number(cellText(row.quantity)),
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
