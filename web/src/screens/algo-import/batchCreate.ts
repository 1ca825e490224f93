// Creating the parent orders of an import: each valid row becomes a batch
// parent order, the orders go by target cluster in chunks of
// `maxBatchCount`, one BATCH_CREATE_ALGO after another. A failing chunk stops
// the rest; chunks already sent stay sent and every row keeps its outcome.
import Decimal from 'decimal.js'
import { PRICE_UNIT } from '../../trading/constants'
import { toDecimal } from '../../trading/units'
import type { AlgoId } from '../../trading/algoSchema'
import { planRequests, sendChunks, tallyText, type BatchTally, type RowOutcome } from '../../trading/batchOutcomes'
import { batchCount } from '../../trading/batchRows'
import { cellText } from '../../trading/importRules'
import { ID_FIELD, NAME_FIELD, getField, setField, type ImportRow } from '../../trading/importRows'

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
  /** Where each row's outcome goes, by row id (null: never left). */
  record?(id: number, outcome: RowOutcome | null): void
}

/** One valid row as an element of `algoOrders`: numbers in the wire's units, parameters in their schema's type. */
export function toBatchParentOrder(row: ImportRow, fixedFieldNames: readonly string[]): BatchParentOrder {
  const skipped = new Set([...fixedFieldNames, NAME_FIELD])
  const algoParams: Record<string, unknown> = {}
  for (const field of Object.keys(row)) {
    if (!skipped.has(field)) setField(algoParams, field, row[field])
  }
  const amount = toDecimal(cellText(getField(row, 'amount')))
  return {
    code: cellText(getField(row, 'code')),
    market: Number(cellText(getField(row, 'market'))),
    quantity: Number(cellText(getField(row, 'quantity'))),
    startTime: `${cellText(getField(row, 'startTime'))}:00`,
    endTime: `${cellText(getField(row, 'endTime'))}:00`,
    amount: amount ? amount.times(new Decimal(PRICE_UNIT)).toNumber() : null,
    frozenPosition: getField(row, 'frozenPosition') === true,
    algoParams,
  }
}

export interface CreateUi {
  /** The warning dialog; true for its positive button. */
  confirm(title: string, text: string): Promise<boolean>
  notifySuccess(title: string, text?: string): void
  /** The closing notice of a batch that did not go through whole. */
  notifyFailure(title: string, text: string): void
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
  | { status: 'failed'; error: string; tally: BatchTally }

export const UNKNOWN_MARKET = '无法识别订单市场: '
export const UNCONFIRMED = '服务器未确认创建结果'
export const RESULT_TITLE = '批量创建母单结果'

/** Creates the confirmed rows' parent orders; each row's outcome goes to `confirmed.record`. */
export async function createBatchParentOrders(
  confirmed: AlgoImportConfirm,
  deps: CreateDeps,
  ui: CreateUi,
): Promise<CreateOutcome> {
  const items = confirmed.data.map((row) => ({
    id: Number(getField(row, ID_FIELD)),
    order: toBatchParentOrder(row, confirmed.fixedFieldNames),
  }))
  if (items.length === 0) return { status: 'cancelled' }
  const orders = items.map((item) => item.order)
  const count = batchCount(orders, deps.maxBatchCount, deps.targetOf)
  if (count > 1) {
    const question = `算法批量报单数量${orders.length}，超过单次最大批量报单数量，将分为${count}次报单`
    if (!(await ui.confirm('分批下单确认', question))) return { status: 'cancelled' }
  }
  const requests = planRequests(items, deps.maxBatchCount, deps.targetOf)
  if (!requests) {
    const error = `${UNKNOWN_MARKET}${orders[0]!.market}`
    ui.showError(error)
    return { status: 'failed', error, tally: { placed: 0, refused: 0, unknown: 0, unsent: items.length, failure: error } }
  }
  const tally = await sendChunks(requests, {
    send: (algoOrders, cluster) => deps.send({ algoId: confirmed.algoId, algoOrders }, cluster),
    // An empty answer is no confirmation: the rows may or may not exist now.
    confirms: (reply) => !!reply,
    unconfirmedText: UNCONFIRMED,
    record: (id, outcome) => confirmed.record?.(id, outcome),
    progress: (done, all) => {
      if (all > 1) ui.notifySuccess('批量下单进度', `批量创建母单完成 ${done} / ${all}`)
    },
  })
  if (tally.failure) {
    ui.showError(tally.failure)
    ui.notifyFailure(RESULT_TITLE, tallyText(tally))
    return { status: 'failed', error: tally.failure, tally }
  }
  if (deps.successOrderNotify) ui.notifySuccess('批量下单成功')
  return { status: 'sent', orders: orders.length, requests: requests.length }
}
