// The algorithm form: its state, the start and end time rules, the
// confirmation rows and the CREATE_ALGO_ORDER data. Pure functions.
import { marketLabels } from './constants'
import type { ConfirmRow } from './orderConfirm'
import { checkSecurity, type SecurityRules } from './orderRules'
import { toDecimal, yuanToWire } from './units'
import {
  isEmptyValue,
  paramDisplayValue,
  requiredParams,
  schemaOf,
  type AlgoDescriptor,
  type AlgoId,
  type ParamValues,
} from './algoSchema'

/** 母单金额 is entered in yuan and fen; the wire takes it in 1/10,000 yuan as an integer. */
export const AMOUNT_DECIMALS = 2
export const AMOUNT_STEP = 0.01
export const AMOUNT_PRECISION_ERROR = `母单金额最多${AMOUNT_DECIMALS}位小数`

export const DEFAULT_START_TIME = '09:30:00'
export const DEFAULT_END_TIME = '14:55:00'

export interface AlgoForm {
  algoId: AlgoId | null
  algoName: string
  code: string
  name: string
  market: number | null
  /** Shares; null while the input is empty. */
  quantity: number | null
  /** Yuan; null while the input is empty. */
  amount: number | null
  frozenPosition: boolean
  /** "HH:mm:ss"; null when cleared. */
  startTime: string | null
  endTime: string | null
}

export function emptyAlgoForm(frozenPosition = false): AlgoForm {
  return {
    algoId: null,
    algoName: '',
    code: '',
    name: '',
    market: null,
    quantity: null,
    amount: 0,
    frozenPosition,
    startTime: DEFAULT_START_TIME,
    endTime: DEFAULT_END_TIME,
  }
}

// ---- start and end times ------------------------------------------------------------

/** Minutes the pickers offer. */
export const MINUTE_STEP = 5

export type TimeWindow = Pick<AlgoForm, 'startTime' | 'endTime'>

const CLOCK = /^(\d{2}):(\d{2})(?::(\d{2}))?$/

/** Seconds since midnight of "HH:mm" or "HH:mm:ss"; null for anything else. */
export function clockSeconds(time: unknown): number | null {
  const m = typeof time === 'string' ? CLOCK.exec(time.trim()) : null
  if (!m) return null
  const [hours, minutes, seconds] = [Number(m[1]), Number(m[2]), Number(m[3] ?? 0)]
  return hours < 24 && minutes < 60 && seconds < 60 ? hours * 3600 + minutes * 60 + seconds : null
}

/**
 * The one rule the form and the import share on the window: the end may
 * equal the start but not come before it; any time of day is the server's to
 * judge. False unless both are valid clocks.
 */
export function endsBeforeStart(start: unknown, end: unknown): boolean {
  const a = clockSeconds(start)
  const b = clockSeconds(end)
  return a !== null && b !== null && b < a
}

/** A new start; an end earlier than it moves to it. */
export function chooseStartTime(window: TimeWindow, start: string | null): TimeWindow {
  const endTime = start && endsBeforeStart(start, window.endTime) ? start : window.endTime
  return { startTime: start, endTime }
}

/** A new end; one earlier than the start becomes the start. */
export function chooseEndTime(window: TimeWindow, end: string | null): TimeWindow {
  if (!end) return { startTime: window.startTime, endTime: null }
  if (endsBeforeStart(window.startTime, end)) return { startTime: window.startTime, endTime: window.startTime }
  return { startTime: window.startTime, endTime: end }
}

function timeParts(time: string | null | undefined): [number, number] | null {
  const match = /^(\d{1,2}):(\d{2})/.exec(time ?? '')
  return match ? [Number(match[1]), Number(match[2])] : null
}

const range = (n: number): number[] => Array.from({ length: n }, (_, i) => i)

/** Minutes off the five-minute grid. */
export function offGridMinutes(): number[] {
  return range(60).filter((m) => m % MINUTE_STEP !== 0)
}

/** End-picker hours before the start's hour. */
export function disabledEndHours(startTime: string | null): number[] {
  const start = timeParts(startTime)
  return start ? range(start[0]) : []
}

/** End-picker minutes: off the grid, and before the start's minute in the start's hour. */
export function disabledEndMinutes(hour: number, startTime: string | null): number[] {
  const start = timeParts(startTime)
  const before = start && hour === start[0] ? range(start[1]) : []
  return [...new Set([...before, ...offGridMinutes()])].sort((a, b) => a - b)
}

// ---- confirmation -----------------------------------------------------------------

function isEmptyNumber(value: unknown): boolean {
  return value === null || value === undefined || value === ''
}

/** 母单金额's value rule, the form's and the import's: 0 means no limit, fen at most. */
export function amountValueError(amount: unknown): string {
  const d = toDecimal(amount)
  if (!d || d.isNegative() || d.decimalPlaces() > AMOUNT_DECIMALS) return AMOUNT_PRECISION_ERROR
  return ''
}

function amountError(amount: unknown): string {
  return isEmptyNumber(amount) ? '请输入母单金额' : amountValueError(amount)
}

export function buildAlgoConfirmRows(
  form: AlgoForm,
  selection: SecurityRules | null | undefined,
  algo: AlgoDescriptor | null,
  params: ParamValues,
): ConfirmRow[] {
  const rows: ConfirmRow[] = [
    { label: '算法名称', value: form.algoName ?? '', error: form.algoName ? '' : '请选择算法' },
    { label: '证券代码', value: form.code, error: checkSecurity(form.code, selection) },
    { label: '证券名称', value: form.name, error: '' },
    { label: '交易市场', value: marketLabels[Number(form.market)] ?? '', error: '' },
  ]
  if (form.quantity !== undefined) {
    const missing = isEmptyNumber(form.quantity) || Number(form.quantity) === 0
    rows.push({ label: '母单股数', value: form.quantity ?? '', error: missing ? '请输入母单股数' : '' })
  }
  if (form.amount !== undefined) {
    rows.push({ label: '母单金额', value: form.amount ?? '', error: amountError(form.amount) })
  }
  rows.push(
    { label: '冻结持仓', value: form.frozenPosition ? '是' : '否', error: '' },
    { label: '开始时间', value: form.startTime ?? '', error: form.startTime ? '' : '请选择开始时间' },
    { label: '结束时间', value: form.endTime ?? '', error: form.endTime ? '' : '请选择结束时间' },
  )
  if (algo) {
    for (const entry of requiredParams(schemaOf(algo))) {
      const value = params[entry.name]
      rows.push({
        label: entry.displayName,
        value: paramDisplayValue(entry, value),
        error: isEmptyValue(value) ? `${entry.displayName}不能为空` : '',
      })
    }
  }
  return rows
}

// ---- the request ----------------------------------------------------------------------

/** Every parameter of the schema by name, with its value or null. */
export function algoParamsOf(algo: AlgoDescriptor | null, params: ParamValues): ParamValues {
  const out: ParamValues = {}
  for (const entry of schemaOf(algo)) {
    const value = params[entry.name]
    out[entry.name] = value === undefined ? null : value
  }
  return out
}

/** The CREATE_ALGO_ORDER data; the amount goes out in 1/10,000 yuan, exactly. */
export function createAlgoRequest(
  form: AlgoForm,
  selection: SecurityRules | null | undefined,
  algo: AlgoDescriptor | null,
  params: ParamValues,
): Record<string, unknown> {
  return {
    code: form.code,
    name: selection?.name ?? '',
    market: selection?.market ?? null,
    algoId: form.algoId,
    quantity: form.quantity,
    amount: toDecimal(form.amount) ? yuanToWire(form.amount) : null,
    frozenPosition: !!form.frozenPosition,
    startTime: form.startTime,
    endTime: form.endTime,
    algoParams: algoParamsOf(algo, params),
  }
}
