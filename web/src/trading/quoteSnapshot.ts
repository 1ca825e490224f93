// The quote snapshot as the forms display it, built from level-1 snapshots
// (prices in yuan) or, without one, from the security's own limits; and the
// default price that a selection or a price-type change fills in.
import { Side } from './constants'
import { isShenzhenMarketOrder, type ControlParam, type OrderForm, type SecurityRules } from './orderRules'
import { decimalsOfTick, toDecimal, wireToYuan, wireToYuanText } from './units'

export interface QuoteLevel {
  lev: number
  price: number | string
  num: number | string
  quantity: number
  dev: number
}

export interface QuoteSnapshot {
  code: string
  market: number
  name: string
  last: number | string
  preClose: number | string
  riseFallRange: number | string
  riseFallPer: number | string
  upper: number | string
  lower: number | string
  total: number
  totalBuys: number
  totalSells: number
  /** Level 5 down to level 1 (best ask last). */
  sellDatas: QuoteLevel[]
  /** Level 1 to level 5. */
  buyDatas: QuoteLevel[]
}

const emptyLevel = (lev: number): QuoteLevel => ({ lev, price: '--', num: '--', quantity: 0, dev: 0 })

export function emptySnapshot(): QuoteSnapshot {
  return {
    code: '',
    market: 0,
    name: '--',
    last: '--',
    preClose: '--',
    riseFallRange: '--',
    riseFallPer: '--',
    upper: '--',
    lower: '--',
    total: 0,
    totalBuys: 0,
    totalSells: 0,
    sellDatas: [5, 4, 3, 2, 1].map(emptyLevel),
    buyDatas: [1, 2, 3, 4, 5].map(emptyLevel),
  }
}

type Wire = Record<string, unknown>

function isObject(value: unknown): value is Wire {
  return !!value && typeof value === 'object' && !Array.isArray(value)
}

function quantityOf(value: unknown): number {
  const n = Number(value)
  return Number.isFinite(n) ? n : 0
}

/** A level-1 snapshot off the wire as the displayed snapshot; no `code` gives the empty one. */
export function convertL1Snapshot(message: unknown): QuoteSnapshot {
  const snapshot = emptySnapshot()
  if (!isObject(message) || !message.code) return snapshot
  const target = snapshot as unknown as Wire
  for (const key of Object.keys(snapshot)) {
    if (key === 'sellDatas' || key === 'buyDatas') continue
    if (key in message && message[key] !== undefined) target[key] = message[key]
  }
  let totalBuys = 0
  let totalSells = 0
  const bids = Array.isArray(message.buyData) ? message.buyData.slice(0, 5) : []
  bids.forEach((level: unknown, n: number) => {
    if (!isObject(level)) return
    const row = snapshot.buyDatas[n]!
    const qty = quantityOf(level.buyQty)
    row.price = level.buy as number
    row.num = qty
    row.quantity = qty
    totalBuys += qty
  })
  const asks = Array.isArray(message.sellData) ? message.sellData.slice(0, 5) : []
  asks.forEach((level: unknown, n: number) => {
    if (!isObject(level)) return
    const row = snapshot.sellDatas[4 - n]!
    const qty = quantityOf(level.sellQty)
    row.price = level.sell as number
    row.num = qty
    row.quantity = qty
    totalSells += qty
  })
  snapshot.totalBuys = totalBuys
  snapshot.totalSells = totalSells
  snapshot.total = totalBuys + totalSells
  return snapshot
}

/**
 * The snapshot shown when no quote came: the security's previous close and
 * limits. The sell form also shows the previous close; the buy form leaves it.
 */
export function fallbackSnapshot(info: SecurityRules, withPreClose: boolean): QuoteSnapshot {
  const snapshot = emptySnapshot()
  const d = decimalsOfTick(info.priceTick)
  snapshot.code = info.code ?? ''
  snapshot.name = info.name ?? '--'
  snapshot.last = wireToYuanText(info.preClose, d)
  snapshot.upper = wireToYuanText(info.maxPrice, d)
  snapshot.lower = wireToYuanText(info.minPrice, d)
  if (withPreClose) snapshot.preClose = wireToYuanText(info.preClose, d)
  return snapshot
}

/** The first snapshot of a GET_L1_SNAP reply, or null for a failed or empty reply. */
export function firstSnapshot(reply: unknown): unknown | null {
  if (!isObject(reply) || !Array.isArray(reply.stocks) || reply.stocks.length === 0) return null
  return reply.stocks[0] ?? null
}

// A level price counts only when it is a number above 0.
function levelPrice(level: QuoteLevel | undefined): number | null {
  const d = toDecimal(level?.price)
  return d && d.gt(0) ? d.toNumber() : null
}

function plainPrice(value: unknown): number | null {
  const d = toDecimal(value)
  return d ? d.toNumber() : null
}

/** The price a selection or a price-type change fills in. */
export function defaultPrice(
  snapshot: QuoteSnapshot,
  form: OrderForm,
  control: ControlParam,
  info: SecurityRules | null | undefined,
): number | null {
  const bestAsk = levelPrice(snapshot.sellDatas[snapshot.sellDatas.length - 1])
  const bestBid = levelPrice(snapshot.buyDatas[0])
  const last = plainPrice(snapshot.last)
  if (Number(form.side) === Side.BUY) {
    if (isShenzhenMarketOrder(form)) return info ? wireToYuan(info.maxPrice, decimalsOfTick(info.priceTick)) : null
    const price = bestAsk ?? bestBid ?? last
    if (price === null) return null
    return price < control.minP ? control.minP : price
  }
  if (isShenzhenMarketOrder(form)) return last ?? plainPrice(snapshot.preClose)
  return bestBid ?? bestAsk ?? last
}
