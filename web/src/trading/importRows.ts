// Rows of an algorithm batch import: the fixed columns both algorithm screens
// share, the parameter columns built from an algorithm's schema, mapping a
// read file onto rows and checking them. Field names come from the server's
// schema and the user's file, so rows are written with own properties only:
// a name such as "__proto__" stays an ordinary field.
import { toDecimal } from './units'
import { isEmptyValue, type ParamRange, type ParamSchema } from './algoSchema'
import type { ImportTable } from '../core/importFile'

export type ImportRow = Record<string, unknown>

/** A fixed column: its field and the title that is also the file's column name. */
export interface FixedColumn {
  field: string
  title: string
}

/** The screen's row check: the errors of one mapped row. */
export type RowCheck = (row: ImportRow, fixedColumns: readonly FixedColumn[]) => string[]

export const ERROR_SEPARATOR = '；'

export const NAME_FIELD = 'name'
export const ERROR_FIELD = 'error'
export const ID_FIELD = 'id'

export const FIXED_COLUMNS: readonly FixedColumn[] = [
  { field: 'code', title: '证券代码' },
  { field: 'name', title: '证券名称' },
  { field: 'market', title: '市场' },
  { field: 'quantity', title: '母单股数' },
  { field: 'amount', title: '母单金额' },
  { field: 'frozenPosition', title: '是否冻结持仓' },
  { field: 'startTime', title: '开始时间' },
  { field: 'endTime', title: '结束时间' },
  { field: 'error', title: '备注' },
]

/** The fields of a screen's default row; `frozenPosition` differs between the two screens. */
export function defaultImportRow(frozenPosition: boolean): ImportRow {
  return {
    code: '',
    market: 1,
    quantity: 0,
    amount: 0,
    frozenPosition,
    startTime: '09:30',
    endTime: '14:55',
    error: '',
  }
}

/** The template's one data row. */
export function exampleImportRows(frozenPosition: boolean): ImportRow[] {
  return [
    {
      code: '000001',
      market: 2,
      quantity: 1000,
      amount: 50000,
      frozenPosition,
      startTime: '09:30',
      endTime: '14:55',
    },
  ]
}

/** Writes a field as an own property, whatever its name. */
export function setField(row: Record<string, unknown>, field: string, value: unknown): void {
  Object.defineProperty(row, field, { value, writable: true, enumerable: true, configurable: true })
}

/** An own field's value; undefined when the row has none (never an inherited member). */
export function getField(row: Record<string, unknown>, field: string): unknown {
  return Object.prototype.hasOwnProperty.call(row, field) ? row[field] : undefined
}

function text(value: unknown): string {
  return value === null || value === undefined ? '' : String(value)
}

export function isValidImportRow(row: ImportRow): boolean {
  return text(getField(row, ERROR_FIELD)) === ''
}

export function appendRowError(row: ImportRow, message: string): void {
  if (!message) return
  const current = text(getField(row, ERROR_FIELD))
  setField(row, ERROR_FIELD, current ? `${current}${ERROR_SEPARATOR}${message}` : message)
}

// ---- header ------------------------------------------------------------------------

/** The names a file must have: fixed titles except 证券名称 and 备注, then every parameter's name. */
export function requiredHeaders(fixedColumns: readonly FixedColumn[], schema: readonly ParamSchema[]): string[] {
  const fixed = fixedColumns.filter((c) => c.field !== NAME_FIELD && c.field !== ERROR_FIELD).map((c) => c.title)
  return [...fixed, ...schema.map((p) => String(p.displayName))]
}

export function missingHeaders(
  columns: readonly string[],
  fixedColumns: readonly FixedColumn[],
  schema: readonly ParamSchema[],
): string[] {
  return requiredHeaders(fixedColumns, schema).filter((name) => !columns.includes(name))
}

// ---- mapping ----------------------------------------------------------------------

/** A fresh row: the id, the default row, the parameters' defaults, an empty name and error. */
export function newImportRow(id: number, defaultRow: ImportRow, schema: readonly ParamSchema[]): ImportRow {
  const row: ImportRow = {}
  setField(row, ID_FIELD, id)
  for (const field of Object.keys(defaultRow)) setField(row, field, defaultRow[field])
  for (const entry of schema) setField(row, entry.name, isEmptyValue(entry.default) ? null : entry.default)
  if (!Object.prototype.hasOwnProperty.call(row, NAME_FIELD)) setField(row, NAME_FIELD, '')
  setField(row, ERROR_FIELD, '')
  return row
}

/** File column name → row field, over the fixed and the parameter columns. */
export function fieldsByTitle(fixedColumns: readonly FixedColumn[], schema: readonly ParamSchema[]): Map<string, string> {
  const map = new Map<string, string>()
  for (const c of fixedColumns) map.set(c.title, c.field)
  for (const p of schema) map.set(String(p.displayName), p.name)
  return map
}

export interface MapContext {
  fixedColumns: readonly FixedColumn[]
  schema: readonly ParamSchema[]
  defaultRow: ImportRow
  validateRow: RowCheck
}

/**
 * A checked row from one line of the file: every known column with a value
 * is copied as read; the error becomes the row check's and the parameter
 * check's texts (a 备注 of the file does not survive).
 */
export function mapImportRow(
  table: ImportTable,
  values: readonly string[],
  id: number,
  context: MapContext,
  byTitle: Map<string, string> = fieldsByTitle(context.fixedColumns, context.schema),
): ImportRow {
  const row = newImportRow(id, context.defaultRow, context.schema)
  table.columns.forEach((name, i) => {
    const field = byTitle.get(name)
    const value = values[i]
    if (field !== undefined && value !== undefined && value !== '') setField(row, field, value)
  })
  const errors = [...context.validateRow(row, context.fixedColumns)]
  for (const entry of context.schema) {
    const failure = checkParam(entry, getField(row, entry.name))
    if (failure) errors.push(failure)
  }
  setField(row, ERROR_FIELD, errors.join(ERROR_SEPARATOR))
  return row
}

// ---- the two screens' row check --------------------------------------------------------

const CLOCK = /^\d{2}:\d{2}$/

function titleOf(fixedColumns: readonly FixedColumn[], field: string, fallback: string): string {
  return fixedColumns.find((c) => c.field === field)?.title ?? fallback
}

/** Quantity, amount, frozen position and the two times; a valid frozen position becomes a bool. */
export const algoRowCheck: RowCheck = (row, fixedColumns) => {
  const errors: string[] = []
  const quantity = toDecimal(getField(row, 'quantity'))
  if (!quantity || !quantity.isInteger()) errors.push('母单股数 必须为整数')
  const amount = getField(row, 'amount')
  if (amount !== '' && amount !== null && amount !== undefined && !toDecimal(amount)) errors.push('母单金额 必须为数值')
  const frozen = text(getField(row, 'frozenPosition')).toLowerCase()
  if (frozen === 'true' || frozen === 'false') setField(row, 'frozenPosition', frozen === 'true')
  else errors.push('是否冻结持仓 必须为 false 或 true')
  for (const [field, fallback] of [
    ['startTime', '开始时间'],
    ['endTime', '结束时间'],
  ] as const) {
    if (!CLOCK.test(text(getField(row, field)))) errors.push(`${titleOf(fixedColumns, field, fallback)} 格式错误，应为 HH:mm`)
  }
  return errors
}

// ---- parameter check ------------------------------------------------------------------

function bounds(range: ParamRange | null | undefined) {
  const min = range ? toDecimal(range.min) : null
  const max = range ? toDecimal(range.max) : null
  return { min, max, includeMin: range?.includeMin !== false, includeMax: range?.includeMax !== false }
}

/** An option value matches as a number and as it stands. */
export function matchesOption(optionValue: unknown, value: unknown): boolean {
  if (optionValue === value) return true
  const a = toDecimal(optionValue)
  const b = toDecimal(value)
  return !!a && !!b && a.equals(b)
}

/** The failure text of one parameter's value; "" when the value is valid. */
export function checkParam(entry: ParamSchema, value: unknown): string {
  const fail = (reason: string) => `${entry.displayName} ${reason}`
  if (value === null || value === undefined || value === '') return entry.required === true ? fail('为必填项') : ''
  if (entry.type === 'double' || entry.type === 'integer') {
    const number = toDecimal(value)
    if (!number) return fail('必须为数值')
    if (entry.type === 'integer' && !number.isInteger()) return fail('必须为整数')
    const { min, max, includeMin, includeMax } = bounds(entry.range)
    if (min && (number.lt(min) || (!includeMin && number.equals(min)))) return fail(`不能小于${min.toString()}`)
    if (max && (number.gt(max) || (!includeMax && number.equals(max)))) return fail(`不能大于${max.toString()}`)
  }
  const options = Array.isArray(entry.options) ? entry.options : []
  if (options.length > 0 && !options.some((o) => o && matchesOption(o.value, value))) {
    return fail(`值无效，可选：${options.map((o) => text(o?.label)).join('、')}`)
  }
  return ''
}

// ---- help texts ---------------------------------------------------------------------

/** "[1, 10]", "(0, 1)", "≥ 1", "< 5"; "" without bounds. */
export function rangeText(range: ParamRange | null | undefined): string {
  if (!range) return ''
  const hasMin = range.min !== null && range.min !== undefined
  const hasMax = range.max !== null && range.max !== undefined
  const { includeMin, includeMax } = bounds(range)
  if (hasMin && hasMax) return `${includeMin ? '[' : '('}${text(range.min)}, ${text(range.max)}${includeMax ? ']' : ')'}`
  if (hasMin) return `${includeMin ? '≥' : '>'} ${text(range.min)}`
  if (hasMax) return `${includeMax ? '≤' : '<'} ${text(range.max)}`
  return ''
}

/** Options written as value=label, separated by "，". */
export function optionsText(options: readonly { value: unknown; label: unknown }[] | null | undefined): string {
  return (options ?? []).map((o) => `${text(o?.value)}=${text(o?.label)}`).join('，')
}

// ---- code check ---------------------------------------------------------------------

export const CODE_CHECK_INCOMPLETE = '股票代码校验返回数据不完整'

export function codeQueryOf(row: ImportRow): { id: unknown; code: unknown; market: unknown } {
  return { id: getField(row, ID_FIELD), code: getField(row, 'code'), market: getField(row, 'market') }
}

/** Applies one BATCH_QUERY_CODE reply to its chunk of rows, entry by position. */
export function applyCodeCheck(rows: readonly ImportRow[], reply: unknown): void {
  const list = reply && typeof reply === 'object' ? (reply as { dataList?: unknown }).dataList : undefined
  if (!Array.isArray(list) || list.length !== rows.length) throw CODE_CHECK_INCOMPLETE
  list.forEach((entry, i) => {
    const row = rows[i]!
    const e = entry && typeof entry === 'object' ? (entry as Record<string, unknown>) : {}
    if (!isEmptyValue(e.error)) appendRowError(row, text(e.error))
    else if (e.name !== undefined && e.name !== null) setField(row, NAME_FIELD, text(e.name))
  })
}
