// Cancelling orders: the cancel and cancel-and-replace commands (one request
// per cluster that holds some of the orders), the flows the order lists run
// (double-click, header button, chunks of `maxCancelOrders`) and the notices
// of the cancel success and failure pushes.
import { failureText, linkClient, type LinkClient } from '../core/linkClient'
import { clusterLabels, CommandCode } from '../core/protocol'
import type { TradeCache } from '../core/tradeCache'
import { CANCELLABLE_STATUSES } from './constants'

export type OrderRecord = Record<string, unknown>
/** An order as a record (with `_cluster`) or as a bare id. */
export type OrderRef = OrderRecord | string | number

export const CANCEL_SUCCESS_KEY = 'success'
export const CANCEL_FAIL_KEY = 'fail'

export { PRICE_FLOAT_OPTIONS, SUPPLE_PRICE_OPTIONS } from './cancelChoices'


/** Whether an order can still be cancelled (and selected in the order lists). */
export function isCancellable(order: OrderRecord | null | undefined): boolean {
  if (!order) return false
  if (Number(order.briefStatus) === 3) return false
  const status = order.status
  if (status === null || status === undefined || status === '') return false
  return CANCELLABLE_STATUSES.includes(Number(status))
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null && value !== ''
}

function isRecord(value: unknown): value is OrderRecord {
  return !!value && typeof value === 'object' && !Array.isArray(value)
}

/** What a cancel names an order by: its record key `id`, its `xid` only when it has none. */
export function cancelIdOf(order: OrderRecord): unknown {
  return present(order.id) ? order.id : order.xid
}

export interface ClusterGroup {
  cluster: number
  ids: (string | number)[]
}

/**
 * Groups orders by the cluster that holds them, in the order in which the
 * clusters first occur. A bare id (or a record that does not say where it
 * came from) is looked up in the cached orders. Throws when an order's
 * cluster is unknown, so that nothing is sent.
 */
export async function groupOrdersByCluster(orders: OrderRef[], cache: TradeCache): Promise<ClusterGroup[]> {
  const groups = new Map<number, (string | number)[]>()
  for (const order of orders) {
    let id: unknown
    let cluster: unknown
    if (isRecord(order)) {
      id = cancelIdOf(order)
      cluster = order._cluster
    } else {
      id = order
    }
    if (!present(id)) throw `找不到委托 ${String(id ?? '')} 对应的交易中心`
    if (!present(cluster)) {
      const cached = await cache.findRecord('orders', String(id)).catch(() => null)
      cluster = cached?._cluster
    }
    const number = Number(cluster)
    if (!present(cluster) || !Number.isFinite(number)) throw `找不到委托 ${String(id)} 对应的交易中心`
    const list = groups.get(number) ?? []
    list.push(id as string | number)
    groups.set(number, list)
  }
  return [...groups].map(([cluster, ids]) => ({ cluster, ids }))
}

export interface ClusterFailure {
  cluster: number
  error: string
}

export interface CancelResult {
  clusters: number[]
  /** Clusters whose request failed, with the error text. */
  failures: ClusterFailure[]
}

async function sendPerCluster(
  cmd: string,
  orders: OrderRef[],
  extra: Record<string, unknown>,
  link: LinkClient,
): Promise<CancelResult> {
  const groups = await groupOrdersByCluster(orders, link.cache)
  const failures: ClusterFailure[] = []
  // All clusters at once; one cluster's failure does not hold back the others.
  await Promise.all(
    groups.map(async ({ cluster, ids }) => {
      try {
        await link.request(cmd, { orders: ids, ...extra }, cluster)
      } catch (error) {
        failures.push({ cluster, error: failureText(error) })
      }
    }),
  )
  failures.sort((a, b) => a.cluster - b.cluster)
  return { clusters: groups.map((g) => g.cluster), failures }
}

/** BATCH_CANCEL_ORDER for the orders, one request per cluster. */
export function cancelOrders(orders: OrderRef[], link: LinkClient = linkClient): Promise<CancelResult> {
  return sendPerCluster(CommandCode.BATCH_CANCEL_ORDER, orders, {}, link)
}

/** CANCEL_ORDER_REPLACE for the orders; an unchosen price type or float is left out. */
export function cancelReplaceOrders(
  orders: OrderRef[],
  supplePrice?: number | null,
  priceFloat?: number | null,
  link: LinkClient = linkClient,
): Promise<CancelResult> {
  const extra: Record<string, unknown> = {}
  if (present(supplePrice)) extra.supplePrice = supplePrice
  if (present(priceFloat)) extra.priceFloat = priceFloat
  return sendPerCluster(CommandCode.CANCEL_ORDER_REPLACE, orders, extra, link)
}

/** The text of clusters whose request failed; null when all went through. */
export function failureMessage(result: CancelResult): string | null {
  if (result.failures.length === 0) return null
  return result.failures.map((f) => `${clusterLabels[f.cluster] ?? `中心 ${f.cluster}`}: ${f.error}`).join('；')
}

/** Cuts a list into chunks of `size` (at least 1). */
export function chunksOf<T>(list: readonly T[], size: number): T[][] {
  const step = Math.max(1, Math.floor(Number(size)) || 1)
  const out: T[][] = []
  for (let i = 0; i < list.length; i += step) out.push(list.slice(i, i + step))
  return out
}

// ---- flows ----------------------------------------------------------------------

export interface CancelUi {
  /** A warning dialog with "确定" and "取消"; true for "确定". */
  confirm(title: string, text: string): Promise<boolean>
  notifySuccess(title: string, text: string): void
  notifyError(title: string, text: string): void
  showError(text: string): void
  showWarning(text: string): void
  showInfo(text: string): void
}

export interface CancelSettings {
  allowDoubleClickCancel: boolean
  successCancelNotify: boolean
  maxCancelOrders: number
}

/** What the list that started a flow does afterwards. */
export interface ListHooks {
  clearSelection(): void
  applyFilter(): void
}

export interface FlowOptions {
  /** The user's settings as they stand when the flow starts. */
  settings: CancelSettings
  ui: CancelUi
  link?: LinkClient
}

export type FlowOutcome = 'sent' | 'cancelled' | 'failed' | 'ignored'

/** Runs one request; shows its failure (whole, or of some clusters) and says whether it went through. */
async function attempt(run: () => Promise<CancelResult>, ui: CancelUi): Promise<boolean> {
  try {
    const text = failureMessage(await run())
    if (text === null) return true
    ui.showError(text)
  } catch (error) {
    ui.showError(failureText(error))
  }
  return false
}

/** Double-click on an order row. */
export async function cancelOnDoubleClick(row: OrderRecord, options: FlowOptions): Promise<FlowOutcome> {
  const ui = options.ui
  const settings = options.settings
  if (!settings.allowDoubleClickCancel) {
    ui.showWarning('未开启双击撤单，请前往设置中开启')
    return 'ignored'
  }
  if (!isCancellable(row)) {
    ui.showInfo('所选委托不可撤单')
    return 'ignored'
  }
  // The same id as the header button sends, so the server sees one kind of id.
  const id = cancelIdOf(row)
  if (!present(id)) return 'ignored'
  if (!(await ui.confirm('撤单确认', '确定要对所选委托进行撤单吗'))) return 'cancelled'
  const order: OrderRecord = { id, _cluster: row._cluster }
  if (!(await attempt(() => cancelOrders([order], options.link), ui))) return 'failed'
  if (settings.successCancelNotify) ui.notifySuccess('撤单提交成功', '')
  return 'sent'
}

interface SelectedTexts {
  title: string
  question: string
  done: string
  chunkTitle: string
  chunkQuestion: (n: number, max: number, k: number) => string
  progressTitle: string
  progress: (i: number) => string
}

const CANCEL_TEXTS: SelectedTexts = {
  title: '撤单确认',
  question: '确定要对所选委托进行撤单吗',
  done: '撤单提交成功',
  chunkTitle: '分批撤单确认',
  chunkQuestion: (n, max, k) => `撤单数量${n},超过单次最大撤单数量${max},将分为${k}次撤单`,
  progressTitle: '分批撤单进度',
  progress: (i) => `第${i}分次批量撤单提交成功`,
}

const REPLACE_TEXTS: SelectedTexts = {
  title: '撤单补单确认',
  question: '确定要对所选委托进行撤单补单吗',
  done: '撤单补单提交成功',
  chunkTitle: '分批撤单补单确认',
  chunkQuestion: (n, max, k) => `撤单补单数量${n},超过单次最大撤单数量${max},将分为${k}次撤单补单`,
  progressTitle: '撤单补单进度',
  progress: (i) => `第${i}分次撤单补单提交成功`,
}

async function runSelected(
  rows: OrderRecord[],
  texts: SelectedTexts,
  send: (chunk: OrderRecord[]) => Promise<CancelResult>,
  list: ListHooks,
  options: FlowOptions,
): Promise<FlowOutcome> {
  const ui = options.ui
  const settings = options.settings
  if (rows.length === 0) return 'ignored'
  if (!(await ui.confirm(texts.title, texts.question))) return 'cancelled'
  const max = Math.max(1, Math.floor(Number(settings.maxCancelOrders)) || 1)
  // The selection may change while the questions are open.
  const orders = [...rows]
  if (orders.length <= max) {
    const ok = await attempt(() => send(orders), ui)
    if (ok && settings.successCancelNotify) ui.notifySuccess(texts.done, '')
    list.clearSelection()
    list.applyFilter()
    return ok ? 'sent' : 'failed'
  }
  const chunks = chunksOf(orders, max)
  if (!(await ui.confirm(texts.chunkTitle, texts.chunkQuestion(orders.length, max, chunks.length)))) return 'cancelled'
  for (let i = 0; i < chunks.length; i++) {
    if (!(await attempt(() => send(chunks[i]!), ui))) {
      list.clearSelection()
      return 'failed'
    }
    if (settings.successCancelNotify) ui.notifySuccess(texts.progressTitle, texts.progress(i + 1))
  }
  list.clearSelection()
  list.applyFilter()
  return 'sent'
}

/** The list header's " 撤单 " for the selected rows. */
export function cancelSelectedOrders(rows: OrderRecord[], list: ListHooks, options: FlowOptions): Promise<FlowOutcome> {
  return runSelected(rows, CANCEL_TEXTS, (chunk) => cancelOrders(chunk, options.link), list, options)
}

/** The list header's "撤单补单" with its chosen price-taking type and float. */
export function cancelReplaceSelectedOrders(
  rows: OrderRecord[],
  choice: { supplePrice?: number | null; priceFloat?: number | null },
  list: ListHooks,
  options: FlowOptions,
): Promise<FlowOutcome> {
  return runSelected(
    rows,
    REPLACE_TEXTS,
    (chunk) => cancelReplaceOrders(chunk, choice.supplePrice, choice.priceFloat, options.link),
    list,
    options,
  )
}

// ---- pushes -----------------------------------------------------------------------

function recordsOf(value: unknown): OrderRecord[] {
  if (Array.isArray(value)) return value.filter(isRecord)
  return isRecord(value) ? [value] : []
}

/** Notice of a batch of cancel-success pushes (only with `successCancelNotify`). */
export function onCancelSuccess(value: unknown, successCancelNotify: boolean, ui: CancelUi): void {
  const records = recordsOf(value)
  if (records.length === 0 || !successCancelNotify) return
  const text = records.length === 1 ? `XID:${String(records[0]!.origXid ?? '')}撤单成功` : `撤单成功 ${records.length} 笔`
  ui.notifySuccess('撤单成功', text)
}

/** Notice of a batch of cancel-failure pushes (always). */
export function onCancelFail(value: unknown, ui: CancelUi): void {
  const records = recordsOf(value)
  if (records.length === 0) return
  const text = records.length === 1 ? `XID:${String(records[0]!.origXid ?? '')}撤单失败` : `撤单失败 ${records.length} 笔`
  ui.notifyError('撤单失败', text)
}

/**
 * Registers the listeners of the cancel pushes under "success" and "fail"
 * (replacing earlier ones). `successCancelNotify` is asked when a batch arrives.
 */
export function listenCancelPushes(
  options: { link?: LinkClient; ui: CancelUi; successCancelNotify: () => boolean },
): () => void {
  const { successCancelNotify } = options
  const link = options.link ?? linkClient
  const ui = options.ui
  link.on(CommandCode.CANCEL_ORDER_SUCCESS, CANCEL_SUCCESS_KEY, (value) =>
    onCancelSuccess(value, successCancelNotify(), ui),
  )
  link.on(CommandCode.CANCEL_ORDER_FAIL, CANCEL_FAIL_KEY, (value) => onCancelFail(value, ui))
  return () => {
    link.off(CommandCode.CANCEL_ORDER_SUCCESS, CANCEL_SUCCESS_KEY)
    link.off(CommandCode.CANCEL_ORDER_FAIL, CANCEL_FAIL_KEY)
  }
}
