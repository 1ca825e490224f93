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
  /**
   * Changes in order: removed rows leave, changed ones are replaced, added ones
   * go on top. Says whether a shown row moved, came or left (if not, only the
   * changed rows need drawing again).
   */
  apply(transactions: ChangedRows<T>[]): boolean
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

const none = (v: unknown) => v === null || v === undefined || v === ''

export function compareValues(a: unknown, b: unknown): number {
  if (none(a) || none(b)) return none(a) === none(b) ? 0 : none(a) ? -1 : 1
  const x = Number(a)
  const y = Number(b)
  if (Number.isFinite(x) && Number.isFinite(y)) return x - y
  const s = String(a)
  const t = String(b)
  return s < t ? -1 : s > t ? 1 : 0
}

// How long one slice of keying or counting a long list may hold the page.
const SLICE_MS = 4
// Rows moved by one batch beyond which a sorted or filtered list is made again.
const MANY_MOVED = 2000
// Rows moved by one batch up to which the shown ids are changed in place
// (a move each) rather than copied once.
const FEW_MOVED = 32

/**
 * Runs `work` once the page has drawn its next frame, as a task of its own:
 * the slices of a long list set whole start after its grid drew the first
 * rows, and a list's flush starts a frame's time before the next drawing.
 */
export function afterNextFrame(work: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(work, 0))
  else setTimeout(work, 0)
}

/**
 * Gives a start for work done a slice at a time from the next frame on:
 * `step(until)` goes on until the clock passes `until`, and the slices follow
 * one another while `pending()` holds. A start while they run changes nothing.
 */
export function inSlices(step: (until: number) => void, pending: () => boolean): () => void {
  let slicing = false
  const slice = () => {
    slicing = false
    if (!pending()) return
    step(performance.now() + SLICE_MS)
    if (!pending()) return
    slicing = true
    setTimeout(slice, 0)
  }
  return () => {
    if (slicing || !pending()) return
    slicing = true
    afterNextFrame(slice)
  }
}

/**
 * `arrival` names the column whose order rows arrive in (the list's default
 * sort): a row added older than the top by that column is put in its place
 * instead of on top, as a late push or a replay after a reconnect may be.
 */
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
  // Arrival rank of each id, higher newer: a list set whole ranks 0, -1, -2…
  // down, an add on top ranks above the top, a late row placed inside the
  // list between its neighbours. Ties of a sort fall to it.
  const rank = new Map<string, number>()
  let topRank = 0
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

  function keyUntil(until: number): void {
    const rows = base!
    let at = keyed
    while (at < rows.length) {
      const row = rows[at]!
      const id = idOf(row)
      if (byId.has(id)) twice = true
      else {
        rank.set(id, -body.length)
        body.push(id)
      }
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

  const keyInSlices = inSlices(keyUntil, () => base !== null)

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
  function place(id: string, by: ViewSort | null): void {
    const top = added.length > 0 ? added[added.length - 1] : body[0]
    if (!by || top === undefined || ahead(id, top, by) >= 0) {
      added.push(id)
      rank.set(id, ++topRank)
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
    const newer = lo > 0 ? rank.get(body[lo - 1]!)! : topRank + 2
    const older = lo + 1 < body.length ? rank.get(body[lo + 1]!)! : newer - 2
    const between = (newer + older) / 2
    if (between < newer && between > older) {
      rank.set(id, between)
      return
    }
    // no number left between them: rank the list afresh, in the same order
    body.forEach((each, i) => rank.set(each, -i))
    topRank = 0
  }

  // A batch's new ids in the order they go on top (oldest first by the
  // arrival column, of equal ones the later in the batch first) when the
  // batch came oldest first, as a stream brings it: one pass, no sort of a
  // burst's thousands. Null when it did not.
  function placingInOrder(fresh: readonly string[], by: ViewSort): string[] | null {
    const out: string[] = []
    let run = 0
    const endRun = (end: number) => {
      for (let k = end - 1; k >= run; k--) out.push(fresh[k]!)
      run = end
    }
    for (let i = 1; i < fresh.length; i++) {
      const c = ahead(fresh[i]!, fresh[i - 1]!, by)
      if (c < 0) return null
      if (c > 0) endRun(i)
    }
    endRun(fresh.length)
    return out
  }

  // The shown order: the sort's column, then newest first; `rowOf` and
  // `rankOf` give what it compares (the rows as they stand unless told).
  function shownOrder(
    rowOf: (id: string) => T | undefined = (id) => byId.get(id),
    rankOf: (id: string) => number | undefined = (id) => rank.get(id),
  ): (a: string, b: string) => number {
    const newest = (a: string, b: string) => rankOf(b)! - rankOf(a)!
    if (natural || !sort) return newest
    const { colId, sort: dir } = sort
    const sign = dir === 'desc' ? -1 : 1
    return (a, b) => sign * compareValues(rowOf(a)![colId], rowOf(b)![colId]) || newest(a, b)
  }

  // The first place in `ids` (in the order `by`) not before `id`.
  function firstNotBefore(ids: readonly string[], id: string, by: (a: string, b: string) => number, from = 0): number {
    let lo = from
    let hi = ids.length
    while (lo < hi) {
      const mid = (lo + hi) >> 1
      if (by(ids[mid]!, id) < 0) lo = mid + 1
      else hi = mid
    }
    return lo
  }

  // What a touched row was before a batch, for keeping the shown ids up to
  // date: a batch then costs a search of them per row it moves and one copy
  // of them, not a sort of them all.
  interface Before {
    row: T | undefined
    rank: number | undefined
    shown: boolean
  }

  function follow(before: Map<string, Before>): boolean {
    const gone: string[] = []
    const come: string[] = []
    for (const [id, was] of before) {
      const row = byId.get(id)
      const now = row !== undefined && (!keep || keep(row))
      const stays =
        was.shown && now && was.rank === rank.get(id) && (natural || !sort || compareValues(was.row![sort.colId], row![sort.colId]) === 0)
      if (stays) continue
      if (was.shown) gone.push(id)
      if (now) come.push(id)
    }
    if (gone.length === 0 && come.length === 0) return false
    if (gone.length + come.length > MANY_MOVED) {
      // cheaper made again than searched row by row
      stale = true
      return true
    }
    let kept = view!
    if (gone.length > 0) {
      // found where they stood, by what they were
      const then = shownOrder(
        (id) => (before.has(id) ? before.get(id)!.row : byId.get(id)),
        (id) => (before.has(id) ? before.get(id)!.rank : rank.get(id)),
      )
      const at = gone.map((id) => firstNotBefore(kept, id, then))
      if (at.every((i, k) => kept[i] === gone[k])) {
        at.sort((a, b) => a - b)
        if (at.length <= FEW_MOVED) for (let k = at.length - 1; k >= 0; k--) kept.splice(at[k]!, 1)
        else kept = pieces(kept, at, [])
      } else {
        // an order of mixed numbers and texts need not be one a search can follow
        const out = new Set(gone)
        kept = kept.filter((id) => !out.has(id))
      }
    }
    if (come.length > 0) {
      const by = shownOrder()
      come.sort(by)
      const at: number[] = []
      let from = 0
      for (const id of come) at.push((from = firstNotBefore(kept, id, by, from)))
      // from the last, so that the places found before stay right
      if (at.length <= FEW_MOVED) for (let k = at.length - 1; k >= 0; k--) kept.splice(at[k]!, 0, come[k]!)
      else kept = pieces(kept, at, come)
    }
    view = kept
    return true
  }

  // `ids` cut at the ascending places `at`: without the ids there when `put`
  // is empty, else with put[k] put before the id at at[k].
  function pieces(ids: readonly string[], at: readonly number[], put: readonly string[]): string[] {
    const parts: (string | readonly string[])[] = []
    let from = 0
    at.forEach((i, k) => {
      parts.push(ids.slice(from, i))
      if (put.length > 0) parts.push(put[k]!)
      from = put.length > 0 ? i : i + 1
    })
    parts.push(ids.slice(from))
    return ([] as string[]).concat(...parts)
  }

  function shownIds(): string[] {
    keyAll()
    if (view && !stale) return view
    const all = order()
    let ids = keep ? all.filter((id) => keep!(byId.get(id)!)) : all.slice()
    // of equal rows the newer stays on top
    if (!natural && sort) ids = ids.sort(shownOrder())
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
      rank.clear()
      topRank = 0
      added = []
      body = []
      base = rows.length > 0 ? rows : null
      keyed = 0
      twice = false
      keyInSlices()
      stale = true
    },
    apply(transactions) {
      keyAll()
      // the shown ids of a sort or filter are kept up to date, not made again
      const tracking = view !== null && !stale && !arrivalShown()
      const before = new Map<string, Before>()
      const touch = (id: string) => {
        if (!tracking || before.has(id)) return
        const row = byId.get(id)
        before.set(id, { row, rank: rank.get(id), shown: row !== undefined && (!keep || keep(row)) })
      }
      let addedOrRemoved = false
      for (const { add, update, remove } of transactions) {
        if (remove && remove.length > 0) {
          addedOrRemoved = true
          const gone = new Set(remove.map(idOf))
          for (const id of gone) touch(id), byId.delete(id), rank.delete(id)
          added = added.filter((id) => !gone.has(id))
          body = body.filter((id) => !gone.has(id))
        }
        for (const row of update ?? []) {
          const id = idOf(row)
          if (byId.has(id)) touch(id), byId.set(id, row)
        }
        if (add && add.length > 0) {
          addedOrRemoved = true
          const fresh: string[] = []
          for (const row of add) {
            const id = idOf(row)
            touch(id)
            if (!byId.has(id)) fresh.push(id)
            byId.set(id, row)
          }
          // the first of a batch on top, as the grid placed added rows; a
          // batch's adds oldest first by the arrival column, so that each
          // goes on top in O(1) (one placed behind another newer of its batch
          // would cost a pass of the list)
          const by = arrival()
          const inOrder = by ? placingInOrder(fresh, by) : fresh.slice().reverse()
          if (inOrder) {
            // each is not behind the one before it: once one goes on top, the rest do
            let onTop = false
            for (const id of inOrder) {
              if (onTop) {
                added.push(id)
                rank.set(id, ++topRank)
              } else {
                place(id, by)
                onTop = added[added.length - 1] === id
              }
            }
          } else {
            const at = new Map(fresh.map((id, k) => [id, k]))
            for (const id of fresh.slice().sort((a, b) => ahead(a, b, by!) || at.get(b)! - at.get(a)!)) place(id, by)
          }
        }
      }
      if (tracking) return follow(before)
      stale = true
      return addedOrRemoved || !arrivalShown()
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
