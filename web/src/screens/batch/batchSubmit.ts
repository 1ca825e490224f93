// Sending the valid rows of a batch: the question when more than one request
// is needed, then one BATCH_ADD_ORDER per chunk of a cluster's orders, strictly
// one after another. A failing chunk stops the rest; sent chunks stay sent.
import { failureText } from '../../core/linkClient'
import { chunksOf } from '../../trading/cancelOrders'
import { batchCount, groupByTarget, isValidRow, toOrderEntry, type BatchOrderEntry, type BatchRow } from '../../trading/batchRows'

export interface SubmitUi {
  /** The warning dialog; true for its positive button. */
  confirm(title: string, text: string): Promise<boolean>
  notifySuccess(title: string, text: string): void
  showError(text: string): void
}

export interface SubmitDeps {
  maxBatchCount: number
  successOrderNotify: boolean
  targetOf(market: number): number | null
  send(orders: BatchOrderEntry[], cluster: number): Promise<unknown>
}

export type BatchOutcome =
  | { status: 'sent'; orders: number; requests: number }
  | { status: 'cancelled' }
  | { status: 'failed'; error: string; sentRequests: number }

export const UNKNOWN_MARKET = '无法识别订单市场'

export async function submitBatch(rows: readonly BatchRow[], deps: SubmitDeps, ui: SubmitUi): Promise<BatchOutcome> {
  const orders = rows.filter(isValidRow).map(toOrderEntry)
  if (orders.length === 0) return { status: 'cancelled' }
  const count = batchCount(orders, deps.maxBatchCount, deps.targetOf)
  if (count > 1) {
    const text = `批量报单数量${orders.length}，超过单次最大批量报单数量，将分为${count}次报单`
    if (!(await ui.confirm('分批下单确认', text))) return { status: 'cancelled' }
  }
  const groups = groupByTarget(orders, deps.targetOf)
  if (!groups) {
    ui.showError(UNKNOWN_MARKET)
    return { status: 'failed', error: UNKNOWN_MARKET, sentRequests: 0 }
  }
  const requests = groups.flatMap((g) => chunksOf(g.orders, deps.maxBatchCount).map((chunk) => ({ cluster: g.cluster, chunk })))
  for (let i = 0; i < requests.length; i++) {
    const { cluster, chunk } = requests[i]!
    try {
      await deps.send(chunk, cluster)
    } catch (error) {
      const text = failureText(error)
      ui.showError(text)
      return { status: 'failed', error: text, sentRequests: i }
    }
    if (count > 1) ui.notifySuccess('分批下单进度', `批量下单完成 ${i + 1} / ${requests.length}`)
  }
  if (deps.successOrderNotify) ui.notifySuccess('批量下单成功', `成功下单 ${orders.length} 条`)
  return { status: 'sent', orders: orders.length, requests: requests.length }
}
