// Merge rules of the high-rate list pushes and of the pushes that go straight
// to their subscribers. Merged states reach subscribers at most every 2 s.
import Decimal from 'decimal.js'
import { CommandCode } from './protocol'

export const MERGE_INTERVAL_MS = 2000

type Item = Record<string, unknown>
type Notify = (cmd: string, value: unknown) => void

function isObject(value: unknown): value is Item {
  return !!value && typeof value === 'object' && !Array.isArray(value)
}

function mergeInto(list: Item[], incoming: Item, same: (a: Item, b: Item) => boolean): void {
  const index = list.findIndex((existing) => same(existing, incoming))
  if (index >= 0) list[index] = { ...list[index], ...incoming }
  else list.unshift({ ...incoming })
}

const sameCodeMarket = (a: Item, b: Item) => a.code === b.code && a.market === b.market
const sameId = (a: Item, b: Item) => a.id === b.id
const sameClusterId = (a: Item, b: Item) => a._cluster === b._cluster && a.id === b.id

/** The footer's index push: sign, colour and turnover text. */
export function formatIndexPush(data: unknown): Item {
  const out: Item = isObject(data) ? { ...data } : {}
  const current = Number(out.current)
  const preClose = Number(out.preClose)
  if (current > preClose) {
    out.color = 'var(--footerRedColor)'
    out.count = `+${out.count}`
    out.rate = `+${out.rate}`
  } else if (current < preClose) {
    out.color = 'var(--footerGreenColor)'
  } else {
    out.color = 'var(--footerColor)'
  }
  const amount = Number(out.amount)
  if (Number.isFinite(amount)) {
    out.amount =
      amount < 100_000_000
        ? `${new Decimal(amount).dividedBy(10_000).toFixed(2)} 万`
        : `${new Decimal(amount).dividedBy(100_000_000).toFixed(2)} 亿`
  }
  return out
}

interface ListRule {
  field: string
  same: (a: Item, b: Item) => boolean
  markCluster: boolean
  /** A push without the list is itself the element. */
  selfWhenMissing: boolean
}

const LIST_RULES: Record<string, ListRule> = {
  [CommandCode.PUSH_POSITION]: { field: 'positions', same: sameCodeMarket, markCluster: false, selfWhenMissing: false },
  [CommandCode.PUSH_REVERSE_REPO]: {
    field: 'reverseRepoList',
    same: sameCodeMarket,
    markCluster: false,
    selfWhenMissing: false,
  },
  [CommandCode.PUSH_NEW_STOCKS]: { field: 'issues', same: sameCodeMarket, markCluster: false, selfWhenMissing: false },
  [CommandCode.PUSH_ALLOTMENTS]: { field: 'allotments', same: sameCodeMarket, markCluster: false, selfWhenMissing: false },
  // Parent-order ids are the cluster's own: the same id on the other cluster is another order.
  [CommandCode.ALGO_TRADE_PUSH]: { field: 'algoOrders', same: sameClusterId, markCluster: true, selfWhenMissing: true },
  [CommandCode.ALGO_ENHANCE_PUSH]: { field: 'algoOrders', same: sameClusterId, markCluster: true, selfWhenMissing: true },
  [CommandCode.ALGO_BASKET_TASK]: {
    field: 'basketOrders',
    same: sameClusterId,
    markCluster: true,
    selfWhenMissing: true,
  },
  [CommandCode.ALGO_BASKET_CHILDREN_PUSH]: {
    field: 'algoOrders',
    same: sameId,
    markCluster: true,
    selfWhenMissing: true,
  },
}

const IMMEDIATE: Record<string, (data: unknown, cluster: number | null | undefined) => unknown> = {
  [CommandCode.PUSH_L1_SNAP]: (data) => data,
  // Each centre numbers its transfers on its own: the record names its centre.
  [CommandCode.DOV_TRANSFER_PUSH]: (data, cluster) => (isObject(data) ? { ...data, _cluster: cluster ?? null } : data),
  [CommandCode.PUSH_INDEX]: formatIndexPush,
}

function copyState(value: unknown): unknown {
  if (Array.isArray(value)) return value.map((e) => (isObject(e) ? { ...e } : e))
  if (isObject(value)) {
    const out: Item = {}
    for (const [k, v] of Object.entries(value)) out[k] = copyState(v)
    return out
  }
  return value
}

/** The commands whose pushes are merged here, on the page's thread, not batched by the push worker. */
export function mergedCommands(): string[] {
  return [CommandCode.PUSH_ASSET, ...Object.keys(LIST_RULES), ...Object.keys(IMMEDIATE)]
}

const MERGED = new Set(mergedCommands())

export class PushMerger {
  private lists = new Map<string, Item[]>()
  private funds: Record<string, Item[]> = {}
  private timers = new Map<string, ReturnType<typeof setTimeout>>()

  constructor(private readonly notify: Notify) {}

  /** True when the command has a merge handler here; false sends it the unmerged way. */
  handles(cmd: string): boolean {
    return MERGED.has(cmd)
  }

  push(cmd: string, data: unknown, cluster: number | null | undefined): void {
    const immediate = IMMEDIATE[cmd]
    if (immediate) {
      this.notify(cmd, immediate(data, cluster))
      return
    }
    if (cmd === CommandCode.PUSH_ASSET) {
      const key = cluster === null || cluster === undefined ? 'unknown' : String(cluster)
      const asset = isObject(data) && Array.isArray(data.asset) && isObject(data.asset[0]) ? data.asset[0] : {}
      const current = this.funds[key]?.[0] ?? {}
      this.funds[key] = [{ ...current, ...asset }]
      this.schedule(cmd, () => this.funds)
      return
    }
    const rule = LIST_RULES[cmd]
    if (!rule) return
    const incoming = isObject(data) ? data[rule.field] : undefined
    let elements: unknown[]
    if (Array.isArray(incoming)) elements = incoming
    else if (rule.selfWhenMissing && isObject(data)) elements = [data]
    else return
    const list = this.lists.get(cmd) ?? []
    for (const element of elements) {
      if (!isObject(element)) continue
      mergeInto(list, rule.markCluster ? { ...element, _cluster: cluster } : element, rule.same)
    }
    this.lists.set(cmd, list)
    this.schedule(cmd, () => this.lists.get(cmd) ?? [])
  }

  private schedule(cmd: string, latest: () => unknown): void {
    if (this.timers.has(cmd)) return
    this.timers.set(
      cmd,
      setTimeout(() => {
        this.timers.delete(cmd)
        this.notify(cmd, copyState(latest()))
      }, MERGE_INTERVAL_MS),
    )
  }

  reset(): void {
    for (const timer of this.timers.values()) clearTimeout(timer)
    this.timers.clear()
    this.lists.clear()
    this.funds = {}
  }
}
