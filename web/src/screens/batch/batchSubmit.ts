// Sending the rows of a batch: the question when more than one request is
// needed, then one BATCH_ADD_ORDER per chunk of a cluster's orders, strictly
// one after another. Only rows never sent or refused go; each row keeps what
// became of it, and a chunk that stops the batch leaves the rest unsent.
import {
  planRequests,
  sendChunks,
  tallyText,
  isSendable,
  type BatchTally,
  type RowOutcome,
} from '../../trading/batchOutcomes'
import { batchCount, isValidRow, toOrderEntry, type BatchOrderEntry, type BatchRow } from '../../trading/batchRows'

export interface SubmitUi {
  /** The warning dialog; true for its positive button. */
  confirm(title: string, text: string): Promise<boolean>
  notifySuccess(title: string, text: string): void
  /** The closing notice of a batch that did not go through whole. */
  notifyFailure(title: string, text: string): void
  showError(text: string): void
}

export interface SubmitDeps {
  maxBatchCount: number
  successOrderNotify: boolean
  targetOf(market: number): number | null
  send(orders: BatchOrderEntry[], cluster: number): Promise<unknown>
  outcomeOf(id: number): RowOutcome | undefined
  record(id: number, outcome: RowOutcome | null): void
}

export type BatchOutcome =
  | { status: 'sent'; orders: number; requests: number }
  | { status: 'cancelled' }
  | { status: 'failed'; error: string; tally: BatchTally }

export const UNKNOWN_MARKET = '无法识别订单市场'
export const RESULT_TITLE = '批量下单结果'

/** The rows a press sends: valid, and never sent or refused. */
export function sendableRows(rows: readonly BatchRow[], outcomeOf: (id: number) => RowOutcome | undefined): BatchRow[] {
  return rows.filter((row) => isValidRow(row) && isSendable(outcomeOf(row.id)))
}

export async function submitBatch(rows: readonly BatchRow[], deps: SubmitDeps, ui: SubmitUi): Promise<BatchOutcome> {
  const items = sendableRows(rows, deps.outcomeOf).map((row) => ({ id: row.id, order: toOrderEntry(row) }))
  if (items.length === 0) return { status: 'cancelled' }
  const orders = items.map((item) => item.order)
  const count = batchCount(orders, deps.maxBatchCount, deps.targetOf)
  if (count > 1) {
    const text = `批量报单数量${orders.length}，超过单次最大批量报单数量，将分为${count}次报单`
    if (!(await ui.confirm('分批下单确认', text))) return { status: 'cancelled' }
  }
  const requests = planRequests(items, deps.maxBatchCount, deps.targetOf)
  if (!requests) {
    ui.showError(UNKNOWN_MARKET)
    return { status: 'failed', error: UNKNOWN_MARKET, tally: { placed: 0, refused: 0, unknown: 0, unsent: items.length, failure: UNKNOWN_MARKET } }
  }
  const tally = await sendChunks(requests, {
    send: deps.send,
    record: deps.record,
    // Every batch of more than one request shows how far it got.
    progress: (done, all) => {
      if (all > 1) ui.notifySuccess('分批下单进度', `批量下单完成 ${done} / ${all}`)
    },
  })
  if (tally.failure) {
    ui.showError(tally.failure)
    ui.notifyFailure(RESULT_TITLE, tallyText(tally))
    return { status: 'failed', error: tally.failure, tally }
  }
  if (deps.successOrderNotify) ui.notifySuccess('批量下单成功', `成功下单 ${orders.length} 条`)
  return { status: 'sent', orders: orders.length, requests: requests.length }
}
