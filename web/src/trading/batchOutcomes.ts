// What became of each row of a batch that goes out in chunks ("11" orders,
// "207" parent orders). A row is sent again only when it was never sent or
// the server refused it; a chunk without an answer may have been taken, so its
// rows stay unknown until the user has looked at the order list.
import { chunksOf } from './cancelOrders'
import { failureText } from '../core/linkClient'
import { groupByTarget } from './batchRows'

export type RowState = 'sending' | 'placed' | 'refused' | 'unknown'

export interface RowOutcome {
  state: RowState
  /** The server's refusal or what left the outcome open. */
  text: string
}

export const OUTCOME_NAMES: Record<RowState, string> = {
  sending: '发送中',
  placed: '已下单',
  refused: '被拒绝',
  unknown: '结果未知',
}

/** The outcome as the preview shows it. */
export function outcomeText(outcome: RowOutcome | undefined): string {
  if (!outcome) return ''
  return outcome.text ? `${OUTCOME_NAMES[outcome.state]}：${outcome.text}` : OUTCOME_NAMES[outcome.state]
}

/** Never sent, or refused: the only rows a new press sends. */
export function isSendable(outcome: RowOutcome | undefined): boolean {
  return !outcome || outcome.state === 'refused'
}

// Failures raised before anything left the terminal; the link's own texts.
const UNSENT = [/^中心 \d+ 未连接$/, /^连接断开$/, /^WebSocket not connected$/, /^No active WebSocket connection/, /^Cluster \d+ not connected$/]
// Failures after the request left: the server may have taken it.
const UNANSWERED = [/请求超时/, /^WebSocket connection closed$/, /^请求失败$/]

/** Whether a failed request reached the server and was refused, may have, or never left. */
export function failureKind(error: unknown): 'refused' | 'unknown' | 'unsent' {
  const text = failureText(error)
  if (UNSENT.some((re) => re.test(text))) return 'unsent'
  if (UNANSWERED.some((re) => re.test(text))) return 'unknown'
  return 'refused'
}

export interface BatchItem<T> {
  id: number
  order: T
}

export interface BatchRequest<T> {
  cluster: number
  items: BatchItem<T>[]
}

/** The requests of a batch: grouped by target cluster in first-seen order, cut into chunks; null when some order has no cluster. */
export function planRequests<T extends { market: number }>(
  items: readonly BatchItem<T>[],
  maxBatchCount: number,
  targetOf: (market: number) => number | null,
): BatchRequest<T>[] | null {
  const groups = groupByTarget(
    items.map((item) => ({ market: item.order.market, item })),
    targetOf,
  )
  if (!groups) return null
  return groups.flatMap((g) =>
    chunksOf(
      g.orders.map((o) => o.item),
      maxBatchCount,
    ).map((chunk) => ({ cluster: g.cluster, items: chunk })),
  )
}

export interface BatchTally {
  placed: number
  refused: number
  unknown: number
  unsent: number
  /** The text of the request that stopped the batch, "" when none did. */
  failure: string
}

export interface SendChunks<T> {
  send(orders: T[], cluster: number): Promise<unknown>
  /** Whether an answer confirms its chunk; any answer does by default. */
  confirms?(reply: unknown): boolean
  /** What an answer that confirms nothing leaves the rows as. */
  unconfirmedText?: string
  /** null: the row never left, it is as unsent as before. */
  record(id: number, outcome: RowOutcome | null): void
  /** After each confirmed request: how many are done of all. */
  progress(done: number, all: number): void
}

/**
 * Sends the requests strictly one after another, recording each row's
 * outcome. A refused, unanswered or unconfirmed request stops the rest,
 * which stay unsent.
 */
export async function sendChunks<T>(requests: readonly BatchRequest<T>[], deps: SendChunks<T>): Promise<BatchTally> {
  const tally: BatchTally = { placed: 0, refused: 0, unknown: 0, unsent: 0, failure: '' }
  const mark = (items: readonly BatchItem<T>[], outcome: RowOutcome) => items.forEach((item) => deps.record(item.id, outcome))
  let i = 0
  for (; i < requests.length; i++) {
    const { cluster, items } = requests[i]!
    mark(items, { state: 'sending', text: '' })
    let reply: unknown
    try {
      reply = await deps.send(
        items.map((item) => item.order),
        cluster,
      )
    } catch (error) {
      const kind = failureKind(error)
      tally.failure = failureText(error)
      if (kind === 'unsent') {
        items.forEach((item) => deps.record(item.id, null))
        tally.unsent += items.length
      } else {
        mark(items, { state: kind, text: tally.failure })
        tally[kind] += items.length
      }
      break
    }
    if (deps.confirms && !deps.confirms(reply)) {
      tally.failure = deps.unconfirmedText ?? '未知错误'
      mark(items, { state: 'unknown', text: tally.failure })
      tally.unknown += items.length
      break
    }
    mark(items, { state: 'placed', text: '' })
    tally.placed += items.length
    deps.progress(i + 1, requests.length)
  }
  for (const later of requests.slice(i + 1)) tally.unsent += later.items.length
  return tally
}

/** The advice after an outcome the terminal does not know: where to look before trying again. */
export function checkListText(what: string, list: string): string {
  return `结果未知的${what}可能已被接受，请先在${list}中核对，不会自动重发`
}

export const CHECK_ORDER_LIST = checkListText('委托', '委托列表')
export const CHECK_PARENT_LIST = checkListText('母单', '母单列表')

export type SingleFailure = { status: 'failed' | 'unknown'; error: string }

/**
 * A single request's failure as the user sees it: one the server may still
 * have taken (its answer never came) says so, so that nobody presses again
 * before looking at the list.
 */
export function singleFailure(error: unknown, checkList: string = CHECK_ORDER_LIST): SingleFailure {
  const text = failureText(error)
  return failureKind(error) === 'unknown' ? { status: 'unknown', error: `${text}，${checkList}` } : { status: 'failed', error: text }
}

/** The closing words of a batch that did not go through whole. */
export function tallyText(tally: BatchTally): string {
  const parts = [`已下单 ${tally.placed} 条`, `被拒绝 ${tally.refused} 条`, `结果未知 ${tally.unknown} 条`]
  if (tally.unsent > 0) parts.push(`未发送 ${tally.unsent} 条`)
  const text = `${parts.join('，')}。`
  return tally.unknown > 0 ? `${text}${CHECK_ORDER_LIST}` : text
}
