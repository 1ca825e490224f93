// The rows of a list whose grid holds only the rows in view and asks for
// them by index: the page keeps the whole list, newest first as it arrives,
// and a batch costs what it brings while the default order shows.
import type { RowRecord } from './columns'
import type { ChangedRows } from './selectAll'
import { probeMark } from '../../core/automationProbe'

export interface ViewSort {
  colId: string
  sort: 'asc' | 'desc'
}

export interface WindowedRows<T extends RowRecord = RowRecord> {
  /** A whole new list, in the order it is to show (newest first); kept as given, so not to be changed after. */
  setRows(rows: readonly T[]): void
  /** Changes in order: removed rows leave, changed ones are replaced, added ones go on top. */
  apply(transactions: ChangedRows<T>[]): void
  /** The order and filter the list shows; `natural` is the order rows arrive in. */
  setView(sort: ViewSort | null, natural: boolean, keep: ((row: T) => boolean) | null): void
  count(): number
  slice(start: number, end: number): T[]
  /** Every shown row, in order. */
  shown(): T[]
  /** The shown rows' ids, in order (not to be changed). */
  shownIds(): readonly string[]
  /** Whether a filter leaves rows out. */
  filtered(): boolean
  /** Whether the list shows every row in arrival order (a change then keeps its place). */
  inArrivalOrder(): boolean
  /** The rows passing the filter in arrival order, newest first. */
  passing(): T[]
  /** Every row, filtered or not. */
  all(): T[]
  get(id: string): T | undefined
  /** Every row with its id, in no given order. */
  entries(): IterableIterator<[string, T]>
  /**
   * The rows in arrival order as they stand, not to be changed: while a list
   * set whole is still being keyed, that list itself, where a row whose id
   * comes twice counts as its last one.
   */
  arrivalRows(): readonly T[]
}

export function compareValues(a: unknown, b: unknown): number {
  const none = (v: unknown) => v === null || v === undefined || v === ''
  if (none(a) || none(b)) return none(a) === none(b) ? 0 : none(a) ? -1 : 1
  const x = Number(a)
  const y = Number(b)
  if (Number.isFinite(x) && Number.isFinite(y)) return x - y
  const s = String(a)
  const t = String(b)
  return s < t ? -1 : s > t ? 1 : 0
}

/**
 * `arrival` names the column whose order rows arrive in (the list's default
 * sort): a row added older than the top by that column is put in its place
 * instead of on top, as a late push or a replay after a reconnect may be.
 */
// How long one slice of keying a list set whole may hold the page.
const SLICE_MS = 4

/**
 * Runs `work` once the page has drawn its next frame: the slices of a long
 * list set whole start after its grid drew the first rows, not before.
 */
export function afterNextFrame(work: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(work, 0))
  else setTimeout(work, 0)
}

export function createWindowedRows<T extends RowRecord>(
  idOf: (row: T) => string,
  arrival: () => ViewSort | null = () => null,
  /** Told when keying found an id twice in a list set whole: it shows fewer rows than it was given. */
  shrunk: () => void = () => {},
): WindowedRows<T> {
  // Ids newest first: those added since the list was set, kept newest last so
  // that an add costs O(1), over the list as it was set. The rows by id.
  let added: string[] = []
  let body: string[] = []
  const byId = new Map<string, T>()
  let sort: ViewSort | null = null
  let natural = true
  let keep: ((row: T) => boolean) | null = null
  // The shown ids when a sort or filter differs from the arrival order; made
  // again when asked for after a change.
  let view: string[] | null = null
  let stale = true
  // A list set whole is keyed after its first rows show, a slice at a time
  // (`base` the list as set, its first `keyed` rows in `body` and `byId`):
  // keying 100,000 rows at once was most of the page's own part of opening
  // a long list. Until then the arrival order's count and rows come from the
  // list itself; anything else keys the rest at once.
  let base: readonly T[] | null = null
  let keyed = 0
  let twice = false
  let slicing = false

  function keyUntil(until: number): void {
    const rows = base!
    let at = keyed
    while (at < rows.length) {
      const row = rows[at]!
      const id = idOf(row)
      if (byId.has(id)) twice = true
      else body.push(id)
      byId.set(id, row)
      at += 1
      if ((at & 1023) === 0 && performance.now() > until) break
    }
    keyed = at
    if (keyed < rows.length) return
    base = null
    probeMark('rows keyed at last', String(rows.length))
    if (!twice) return
    twice = false
    stale = true
    shrunk()
  }

  function keyAll(): void {
    if (base) keyUntil(Infinity)
  }

  function keyInSlices(): void {
    slicing = false
    if (!base) return
    keyUntil(performance.now() + SLICE_MS)
    if (!base) return
    slicing = true
    setTimeout(keyInSlices, 0)
  }

  function order(): string[] {
    return added.length === 0 ? body : added.slice().reverse().concat(body)
  }

  function orderSlice(start: number, end: number): string[] {
    const out: string[] = []
    const top = added.length
    for (let i = start; i < end && i < top + body.length; i++) out.push(i < top ? added[top - 1 - i]! : body[i - top]!)
    return out
  }

  // Sign of a against b in the arrival column's shown order (> 0: a shows first).
  function ahead(a: string, b: string, by: ViewSort): number {
    const c = compareValues(byId.get(a)![by.colId], byId.get(b)![by.colId])
    return by.sort === 'desc' ? c : -c
  }

  // A new id on top, unless it is older than the top by the arrival column:
  // then above the first row it is not behind, which costs one pass of the list.
  function place(id: string): void {
    const by = arrival()
    const top = added.length > 0 ? added[added.length - 1] : body[0]
    if (!by || top === undefined || ahead(id, top, by) >= 0) {
      added.push(id)
      return
    }
    body = order()
    added = []
    let lo = 0
    let hi = body.length
    while (lo < hi) {
      const mid = (lo + hi) >> 1
      if (ahead(id, body[mid]!, by) >= 0) hi = mid
      else lo = mid + 1
    }
    body.splice(lo, 0, id)
  }

  function shownIds(): string[] {
    keyAll()
    if (view && !stale) return view
    const all = order()
    let ids = keep ? all.filter((id) => keep!(byId.get(id)!)) : all.slice()
    if (!natural && sort) {
      const { colId, sort: dir } = sort
      const sign = dir === 'desc' ? -1 : 1
      // stable: of equal rows the newer stays on top
      const at = new Map(ids.map((id, i) => [id, i]))
      ids = ids.sort(
        (a, b) => sign * compareValues(byId.get(a)![colId], byId.get(b)![colId]) || at.get(a)! - at.get(b)!,
      )
    }
    view = ids
    stale = false
    return ids
  }

  // The arrival order's rows, from the list as set while it is being keyed.
  const arrivalShown = () => natural && !keep
  const arrivalCount = () => (base ? base.length : added.length + body.length)

  return {
    setRows(rows) {
      byId.clear()
      added = []
      body = []
      base = rows.length > 0 ? rows : null
      keyed = 0
      twice = false
      if (base && !slicing) {
        slicing = true
        afterNextFrame(keyInSlices)
      }
      stale = true
    },
    apply(transactions) {
      keyAll()
      for (const { add, update, remove } of transactions) {
        if (remove && remove.length > 0) {
          const gone = new Set(remove.map(idOf))
          for (const id of gone) byId.delete(id)
          added = added.filter((id) => !gone.has(id))
          body = body.filter((id) => !gone.has(id))
        }
        for (const row of update ?? []) {
          const id = idOf(row)
          if (byId.has(id)) byId.set(id, row)
        }
        if (add && add.length > 0) {
          const fresh: string[] = []
          for (const row of add) {
            const id = idOf(row)
            if (!byId.has(id)) fresh.push(id)
            byId.set(id, row)
          }
          // the first of a batch on top, as the grid placed added rows; a
          // batch's adds oldest first by the arrival column, so that each
          // goes on top in O(1) (one placed behind another newer of its batch
          // would cost a pass of the list)
          const by = arrival()
          const at = new Map(fresh.map((id, i) => [id, i]))
          const placing = by ? fresh.slice().sort((a, b) => ahead(a, b, by) || at.get(b)! - at.get(a)!) : fresh.slice().reverse()
          for (const id of placing) place(id)
        }
      }
      stale = true
    },
    setView(nextSort, nextNatural, nextKeep) {
      sort = nextSort
      natural = nextNatural
      keep = nextKeep
      stale = true
    },
    count: () => (arrivalShown() ? arrivalCount() : shownIds().length),
    slice(start, end) {
      if (arrivalShown() && base) return base.slice(start, end)
      const ids = arrivalShown() ? orderSlice(start, end) : shownIds().slice(start, end)
      return ids.map((id) => byId.get(id)!)
    },
    shown: () => (arrivalShown() ? (keyAll(), order()) : shownIds()).map((id) => byId.get(id)!),
    shownIds: () => (arrivalShown() ? (keyAll(), order()) : shownIds()),
    filtered: () => keep !== null,
    inArrivalOrder: () => natural && keep === null,
    passing() {
      keyAll()
      const rows = order().map((id) => byId.get(id)!)
      return keep ? rows.filter(keep) : rows
    },
    all: () => (keyAll(), order().map((id) => byId.get(id)!)),
    get: (id) => (keyAll(), byId.get(id)),
    entries: () => (keyAll(), byId.entries()),
    arrivalRows: () => base ?? order().map((id) => byId.get(id)!),
  }
}

/**
 * Whether a live list holds only the rows in view: always, except in a page
 * under a WebDriver session (test builds) that asked for the grid handed every
 * row, which the benchmarks measure beside it.
 */
export function windowedLists(): boolean {
  const driven = typeof navigator !== 'undefined' && navigator.webdriver === true
  return !(driven && localStorage.getItem(GRID_LISTS_KEY) === '1')
}

export const GRID_LISTS_KEY = 'mabrint.gridLists'
