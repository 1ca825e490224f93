// Creating the parent orders of an import: each valid row becomes a batch
// parent order, the orders go by target cluster in chunks of
// `maxBatchCount`, one BATCH_CREATE_ALGO after another. A failing chunk stops
// the rest; chunks already sent stay sent.
import Decimal from 'decimal.js'
import { chunksOf } from '../../trading/cancelOrders'
import { failureText } from '../../core/linkClient'
import { PRICE_UNIT } from '../../trading/constants'
import { toDecimal } from '../../trading/units'
import type { AlgoId } from '../../trading/algoSchema'
import { batchCount, groupByTarget } from '../../trading/batchRows'
import { NAME_FIELD, getField, setField, type ImportRow } from '../../trading/importRows'

export interface BatchParentOrder {
  code: string
  market: number
  quantity: number
  startTime: string
  endTime: string
  /** 1/10,000 yuan; null when the row had no amount. */
  amount: number | null
  frozenPosition: boolean
  algoParams: Record<string, unknown>
}

/** What the dialog hands over on confirm. */
export interface AlgoImportConfirm {
  algoId: AlgoId
  algoName: string
  data: ImportRow[]
  fixedFieldNames: string[]
}

function text(value: unknown): string {
  return value === null || value === undefined ? '' : String(value)
}

/** One valid row as an element of `algoOrders`. */
export function toBatchParentOrder(row: ImportRow, fixedFieldNames: readonly string[]): BatchParentOrder {
  const skipped = new Set([...fixedFieldNames, NAME_FIELD])
  const algoParams: Record<string, unknown> = {}
  for (const field of Object.keys(row)) {
    if (!skipped.has(field)) setField(algoParams, field, row[field])
  }
  const amount = toDecimal(getField(row, 'amount'))
  return {
    code: text(getField(row, 'code')),
    market: Number(text(getField(row, 'market')).trim()),
    quantity: Number(text(getField(row, 'quantity')).trim()),
    startTime: `${text(getField(row, 'startTime'))}:00`,
    endTime: `${text(getField(row, 'endTime'))}:00`,
    amount: amount ? amount.times(new Decimal(PRICE_UNIT)).toNumber() : null,
    frozenPosition: getField(row, 'frozenPosition') === true,
    algoParams,
  }
}

export interface CreateUi {
  /** The warning dialog; true for its positive button. */
  confirm(title: string, text: string): Promise<boolean>
  notifySuccess(title: string, text?: string): void
  showError(text: string): void
}

export interface CreateDeps {
  maxBatchCount: number
  successOrderNotify: boolean
  targetOf(market: number): number | null
  send(data: { algoId: AlgoId; algoOrders: BatchParentOrder[] }, cluster: number): Promise<unknown>
}

export type CreateOutcome =
  | { status: 'sent'; orders: number; requests: number }
  | { status: 'cancelled' }
  | { status: 'failed'; error: string; sentRequests: number }

export const UNKNOWN_MARKET = '无法识别订单市场: '

function failed(ui: CreateUi, error: string, sentRequests: number): CreateOutcome {
  ui.showError(error)
  return { status: 'failed', error, sentRequests }
}

export async function createBatchParentOrders(
  confirmed: AlgoImportConfirm,
  deps: CreateDeps,
  ui: CreateUi,
): Promise<CreateOutcome> {
  const orders = confirmed.data.map((row) => toBatchParentOrder(row, confirmed.fixedFieldNames))
  if (orders.length === 0) return { status: 'cancelled' }
  const count = batchCount(orders, deps.maxBatchCount, deps.targetOf)
  if (count > 1) {
    const question = `算法批量报单数量${orders.length}，超过单次最大批量报单数量，将分为${count}次报单`
    if (!(await ui.confirm('分批下单确认', question))) return { status: 'cancelled' }
  }
  const groups = groupByTarget(orders, deps.targetOf)
  if (!groups) return failed(ui, `${UNKNOWN_MARKET}${orders[0]!.market}`, 0)
  const requests = groups.flatMap((g) => chunksOf(g.orders, deps.maxBatchCount).map((chunk) => ({ cluster: g.cluster, chunk })))
  for (let i = 0; i < requests.length; i++) {
    const { cluster, chunk } = requests[i]!
    let reply: unknown
    try {
      reply = await deps.send({ algoId: confirmed.algoId, algoOrders: chunk }, cluster)
    } catch (error) {
      return failed(ui, failureText(error), i)
    }
    // An empty answer is no confirmation: the later chunks wait for the user.
    if (!reply) return failed(ui, failureText(reply), i)
    if (count > 1) ui.notifySuccess('批量下单进度', `批量创建母单完成 ${i + 1} / ${requests.length}`)
  }
  if (deps.successOrderNotify) ui.notifySuccess('批量下单成功')
  return { status: 'sent', orders: orders.length, requests: requests.length }
}
