// Transfers between this counter and the broker's main counter: directions,
// statuses and sources, the form's figures and checks, and the money units.
// Amounts are typed in yuan and travel as integers of 1/10,000 yuan.
import Decimal from 'decimal.js'
import { formatThousands } from './format'
import { clusterName } from '../core/protocol'
import type { ConfirmRow } from './orderConfirm'
import { PRICE_UNIT } from './constants'
import { toDecimal } from './units'

/** Directions as the form offers them: 1 from the main counter to this counter, 2 the other way. */
export const sideFormNames: Record<number, string> = { 1: '主柜 > Dovrem', 2: 'Dovrem > 主柜' }
/** Directions as the log and the confirmation show them. */
export const sideLogNames: Record<number, string> = { 1: '主柜 > dovrem', 2: 'dovrem > 主柜' }

export const transferStatusNames: Record<number, string> = { 0: '处理中', 1: '成功', 2: '失败', 3: '异常' }
export const transferStatusColors: Record<number, string> = {
  0: 'var(--tableInitColor)',
  1: 'var(--tableAllPartTradeColor)',
  2: 'var(--tableRejectColor)',
  3: 'var(--tableErrorColor)',
}
export const transferSourceNames: Record<number, string> = { 0: '管理系统', 1: '客户端', 2: 'API' }

export const MIN_AMOUNT = 0
export const MAX_AMOUNT = 900_000_000_000
export const AMOUNT_STEP = 100
export const AMOUNT_PRECISION = 2

export const CONFIRM_BUTTON = '划拨'
export const COPIED_TEXT = '已复制'

export interface TransferForm {
  cluster: number | null
  side: number | null
  amount: number
}

export const emptyTransferForm = (): TransferForm => ({ cluster: null, side: null, amount: 0 })

/** A record of the transfer log as the server sends it. */
export interface TransferRecord {
  id: unknown
  bizNo?: unknown
  side?: unknown
  amount?: unknown
  status?: unknown
  source?: unknown
  requestTime?: unknown
  resultTime?: unknown
  errorId?: unknown
  error?: unknown
  [key: string]: unknown
}

/** Yuan to the wire's 1/10,000 units, exactly (123.45 → 1234500); NaN when it is not a number. */
export function amountToWire(yuan: unknown): number {
  const d = toDecimal(yuan)
  return d ? d.times(PRICE_UNIT).toDecimalPlaces(0, Decimal.ROUND_HALF_UP).toNumber() : NaN
}

/** An amount in yuan with thousands separators, never in exponent notation. */
export function amountText(value: unknown, empty = '--'): string {
  const d = toDecimal(value)
  return d ? formatThousands(d.toFixed(), empty) : formatThousands(value, empty)
}

/** The clusters that can be chosen, in number order. */
export function sortedClusters(clusters: readonly number[]): number[] {
  return [...clusters].sort((a, b) => a - b)
}

/** With more than one cluster the user chooses where the transfer goes. */
export function choosesCluster(clusters: readonly number[]): boolean {
  return clusters.length > 1
}

function fundsOf(clusterFunds: Record<string, Record<string, unknown>>, cluster: number | null | undefined) {
  if (cluster === null || cluster === undefined) return undefined
  return clusterFunds[String(cluster)]
}

/** The cluster whose funds the form shows: the chosen one, or the only one. */
export function shownCluster(clusters: readonly number[], chosen: number | null): number | null {
  if (choosesCluster(clusters)) return chosen
  return clusters[0] ?? null
}

/** "可取资金": "--" before a choice among several clusters, "-" (several) or 0 (one) without a figure. */
export function withdrawableText(
  clusters: readonly number[],
  chosen: number | null,
  clusterFunds: Record<string, Record<string, unknown>>,
): string {
  const several = choosesCluster(clusters)
  if (several && (chosen === null || chosen === undefined)) return '--'
  const value = fundsOf(clusterFunds, shownCluster(clusters, chosen))?.withdrawableAmount
  if (value === null || value === undefined || value === '') return several ? '-' : '0'
  return amountText(value)
}

/** What the copy button of "可取资金" copies: the figure as text, "0" without one. */
export function withdrawableCopyText(
  clusters: readonly number[],
  chosen: number | null,
  clusterFunds: Record<string, Record<string, unknown>>,
): string {
  const value = fundsOf(clusterFunds, shownCluster(clusters, chosen))?.withdrawableAmount
  return value === null || value === undefined || value === '' ? '0' : String(value)
}

/** A main-counter figure: "--" while it is 0 (not queried yet). */
export function mainCabinetText(value: unknown): string {
  const d = toDecimal(value)
  if (!d || d.isZero()) return '--'
  return amountText(d)
}

/** What a main-counter copy button copies: the held value as text ("0" before the query). */
export function mainCabinetCopyText(value: unknown): string {
  return value === null || value === undefined || value === '' ? '0' : String(value)
}

/** A figure of the main-counter reply as a number; 0 when missing or not a number. */
export function mainCabinetFigure(value: unknown): number {
  const d = toDecimal(value)
  return d ? d.toNumber() : 0
}

/** The confirmation rows of a transfer, in the order the dialog shows them. */
export function buildTransferRows(form: TransferForm, clusters: readonly number[]): ConfirmRow[] {
  const rows: ConfirmRow[] = []
  const side = form.side === null ? null : sideLogNames[Number(form.side)]
  rows.push(side ? { label: '划拨方向', value: side, error: '' } : { label: '划拨方向', value: '', error: '请选择划拨方向' })
  const amount = toDecimal(form.amount)
  if (!amount || amount.lte(MIN_AMOUNT)) {
    rows.push({ label: '划拨金额(元)', value: '', error: '请输入划拨金额' })
  } else if (amount.gt(MAX_AMOUNT)) {
    rows.push({ label: '划拨金额(元)', value: '', error: `划拨金额不能大于${MAX_AMOUNT}` })
  } else {
    rows.push({ label: '划拨金额(元)', value: amountText(amount), error: '' })
  }
  if (choosesCluster(clusters)) {
    rows.push({ label: '划拨中心', value: form.cluster === null ? '' : clusterName(form.cluster), error: '' })
  }
  return rows
}

export { clusterName }
