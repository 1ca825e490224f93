// Rows of an algorithm batch import: the fixed columns both algorithm screens
// share, the parameter columns built from an algorithm's schema, mapping a
// read file onto rows and checking them. Field names come from the server's
// schema and the user's file, so rows are written with own properties only:
// a name such as "__proto__" stays an ordinary field.
import { toDecimal } from './units'
import { amountValueError, clockSeconds, endsBeforeStart, MINUTE_STEP } from './algoRules'
import { isEmptyValue, type ParamRange, type ParamSchema } from './algoSchema'
import type { ImportTable } from '../core/importFile'
import {
  cellText,
  codeError,
  applyCodeReplyTo,
  ERROR_SEPARATOR,
  isBlankCell,
  isPlainDecimal,
  isPlainInteger,
  marketError,
  missingNames,
  positiveIntegerError,
  rawText as text,
  tooLarge,
  withError,
  yesNo,
} from './importRules'

export type ImportRow = Record<string, unknown>

/** A fixed column: its field and the title that is also the file's column name. */
export interface FixedColumn {
  field: string
  title: string
}

/** The screen's row check: the errors of one mapped row. */
export type RowCheck = (row: ImportRow, fixedColumns: readonly FixedColumn[]) => string[]

export { ERROR_SEPARATOR }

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

export function isValidImportRow(row: ImportRow): boolean {
  return text(getField(row, ERROR_FIELD)) === ''
}

export function appendRowError(row: ImportRow, message: string): void {
  if (!message) return
  setField(row, ERROR_FIELD, withError(getField(row, ERROR_FIELD), message))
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
  return missingNames(requiredHeaders(fixedColumns, schema), columns)
}

/**
 * Parameters that cannot live beside the fixed columns: a name that is a
 * fixed field (or id, name, error), a title that is a fixed title, or a name
 * or title another parameter has. Such a schema imports nothing.
 */
export function paramCollisions(fixedColumns: readonly FixedColumn[], schema: readonly ParamSchema[]): string[] {
  const fields = new Set<string>([...fixedColumns.map((c) => c.field), ID_FIELD, NAME_FIELD, ERROR_FIELD])
  const titles = new Set<string>(fixedColumns.map((c) => c.title))
  const clashes: string[] = []
  for (const entry of schema) {
    const title = String(entry.displayName)
    if (fields.has(entry.name) || titles.has(title)) clashes.push(title)
    fields.add(entry.name)
    titles.add(title)
  }
  return clashes
}

export const collisionText = (names: readonly string[]) =>
  `算法参数与固定列或其他参数重名：${names.join('、')}，该算法不能导入`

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

/** Fixed cells that, left empty, keep the default row's value, as the form's defaults stand until changed. */
const DEFAULT_WHEN_EMPTY = new Set(['amount', 'frozenPosition', 'startTime', 'endTime'])

/**
 * A checked row from one line of the file: every known column is copied as
 * read (trimmed); an empty parameter cell keeps the parameter's default, and
 * so do the amount, the frozen position and the times; another empty fixed
 * cell stays empty and is reported, never taken as 0. A valid parameter is
 * kept with its schema's type. The error becomes the line's problem, the row
 * check's and the parameter check's texts (a 备注 of the file does not
 * survive).
 */
export function mapImportRow(
  table: ImportTable,
  values: readonly string[],
  id: number,
  context: MapContext,
  byTitle: Map<string, string> = fieldsByTitle(context.fixedColumns, context.schema),
  problem = '',
): ImportRow {
  const row = newImportRow(id, context.defaultRow, context.schema)
  const fixed = new Set(context.fixedColumns.map((c) => c.field))
  table.columns.forEach((name, i) => {
    const field = byTitle.get(name)
    if (field === undefined || field === ERROR_FIELD || field === NAME_FIELD) return
    const value = cellText(values[i])
    if (value !== '' || (fixed.has(field) && !DEFAULT_WHEN_EMPTY.has(field))) setField(row, field, value)
  })
  const errors = problem ? [problem] : []
  errors.push(...context.validateRow(row, context.fixedColumns))
  for (const entry of context.schema) {
    const checked = paramValue(entry, getField(row, entry.name))
    if (checked.error) errors.push(checked.error)
    else setField(row, entry.name, checked.value)
  }
  setField(row, ERROR_FIELD, errors.join(ERROR_SEPARATOR))
  return row
}

// ---- the two screens' row check --------------------------------------------------------

function titleOf(fixedColumns: readonly FixedColumn[], field: string, fallback: string): string {
  return fixedColumns.find((c) => c.field === field)?.title ?? fallback
}

/** "HH:mm" on the pickers' minute grid; any time of day, as the form allows. */
function clockError(value: unknown, title: string): string {
  const clock = cellText(value)
  const seconds = /^\d{2}:\d{2}$/.test(clock) ? clockSeconds(clock) : null
  if (seconds === null) return `${title} 格式错误，应为 HH:mm`
  if ((seconds / 60) % MINUTE_STEP !== 0) return `${title} 分钟应为${MINUTE_STEP}的倍数`
  return ''
}

/**
 * Code, market and quantity required; the amount, the frozen position and
 * the times keep the default row's values when empty (mapping); the amount
 * and the window follow the single form's rules. A valid frozen position
 * becomes a bool, an empty amount 0 (no limit).
 */
export const algoRowCheck: RowCheck = (row, fixedColumns) => {
  const errors: string[] = []
  const push = (error: string) => void (error && errors.push(error))
  push(codeError(getField(row, 'code')))
  push(isBlankCell(getField(row, 'market')) ? '市场不能为空' : marketError(getField(row, 'market')))
  const quantity = cellText(getField(row, 'quantity'))
  if (quantity === '') push('母单股数不能为空')
  else if (!isPlainInteger(quantity)) push('母单股数 必须为整数')
  else push(positiveIntegerError(quantity, '母单股数'))
  const amount = cellText(getField(row, 'amount'))
  if (amount === '') setField(row, 'amount', 0)
  else if (!isPlainDecimal(amount)) push('母单金额 必须为数值')
  else push(amountValueError(amount) || (tooLarge(amount) ? '母单金额超出范围' : ''))
  const frozen = yesNo(getField(row, 'frozenPosition'))
  if (frozen === null) push('是否冻结持仓 必须为 false 或 true')
  else setField(row, 'frozenPosition', frozen)
  const start = getField(row, 'startTime')
  const end = getField(row, 'endTime')
  const startError = clockError(start, titleOf(fixedColumns, 'startTime', '开始时间'))
  const endError = clockError(end, titleOf(fixedColumns, 'endTime', '结束时间'))
  push(startError)
  push(endError)
  if (!startError && !endError && endsBeforeStart(cellText(start), cellText(end))) push('结束时间 不能早于 开始时间')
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

/** A parameter's value checked against its schema entry: the failure text, or the value in the schema's type. */
export function paramValue(entry: ParamSchema, raw: unknown): { error: string; value?: unknown } {
  const fail = (reason: string) => ({ error: `${entry.displayName} ${reason}` })
  const value = typeof raw === 'string' ? raw.trim() : raw
  if (value === null || value === undefined || value === '') {
    return entry.required === true ? fail('为必填项') : { error: '', value: null }
  }
  let typed: unknown = value
  if (entry.type === 'double' || entry.type === 'integer') {
    const text = cellText(value)
    if (!isPlainDecimal(text, true)) return fail('必须为数值')
    if (entry.type === 'integer' && !isPlainInteger(text, true)) return fail('必须为整数')
    typed = Number(text)
    if (!Number.isFinite(typed) || (entry.type === 'integer' && !Number.isSafeInteger(typed))) return fail('超出范围')
    const number = toDecimal(text)!
    const { min, max, includeMin, includeMax } = bounds(entry.range)
    if (min && (number.lt(min) || (!includeMin && number.equals(min)))) return fail(`不能小于${min.toString()}`)
    if (max && (number.gt(max) || (!includeMax && number.equals(max)))) return fail(`不能大于${max.toString()}`)
  } else if (entry.type === 'bool') {
    typed = yesNo(value)
    if (typed === null) return fail('必须为 true 或 false')
  } else if (entry.type === 'string') {
    typed = cellText(value)
  }
  const options = Array.isArray(entry.options) ? entry.options : []
  if (options.length > 0 && !options.some((o) => o && matchesOption(o.value, typed))) {
    return fail(`值无效，可选：${options.map((o) => text(o?.label)).join('、')}`)
  }
  return { error: '', value: typed }
}

/** The failure text of one parameter's value; "" when the value is valid. */
export function checkParam(entry: ParamSchema, value: unknown): string {
  return paramValue(entry, value).error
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
  return { id: getField(row, ID_FIELD), code: cellText(getField(row, 'code')), market: cellText(getField(row, 'market')) }
}

/** Applies one BATCH_QUERY_CODE reply to its chunk of rows, entry by position. */
export function applyCodeCheck(rows: readonly ImportRow[], reply: unknown): void {
  applyCodeReplyTo(rows, reply, CODE_CHECK_INCOMPLETE, {
    error: appendRowError,
    name: (row, name) => setField(row, NAME_FIELD, name),
  })
}
