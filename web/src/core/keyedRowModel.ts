// The rows of a shown list, keyed, so that pushed records change only the rows
// they concern and the grid gets a small transaction instead of a new list.
import { probeMark } from './automationProbe'

/** A record of a list, by field. */
export type RowRecord = Record<string, unknown>

export interface KeyedRowModelOptions<T extends RowRecord = RowRecord> {
  getKey?: (record: T | null | undefined) => string | null | undefined
  merge?: (oldRow: T, record: T) => T
  matches?: (candidate: T, oldRow: T | undefined) => boolean
}

export interface RowChanges<T extends RowRecord = RowRecord> {
  add: T[]
  update: T[]
  /** The rows as they were before they left the list. */
  remove: T[]
  changed: boolean
}

export interface KeyedRowModel<T extends RowRecord = RowRecord> {
  setRows(rows: readonly T[]): void
  getRows(): T[]
  /** How many rows the list holds. */
  count(): number
  applyRecords(records: unknown): RowChanges<T>
}

/** `_cluster:id` when the record names its cluster, else the id; none without an id. */
export function defaultRowKey(record: RowRecord | null | undefined): string | null {
  if (!record || typeof record !== 'object') return null
  const id = record.id
  if (id === null || id === undefined) return null
  const cluster = record._cluster
  return cluster !== null && cluster !== undefined ? `${String(cluster)}:${String(id)}` : String(id)
}

// Without a set of both rows' keys: that was most of what a pushed change
// to a row cost, thousands of times a burst.
function sameFields(a: RowRecord, b: RowRecord): boolean {
  for (const key of Object.keys(a)) if (a[key] !== b[key]) return false
  for (const key of Object.keys(b)) if (a[key] !== b[key]) return false
  return true
}

// How long one slice of keying a list set whole may hold the page.
const SLICE_MS = 4

export function createKeyedRowModel<T extends RowRecord = RowRecord>(
  options: KeyedRowModelOptions<T> = {},
): KeyedRowModel<T> {
  const getKey = options.getKey ?? ((r: T | null | undefined) => defaultRowKey(r))
  const merge = options.merge ?? ((oldRow: T, record: T) => ({ ...oldRow, ...record }) as T)
  const matches = options.matches ?? (() => true)

  // The rows oldest first, so that new ones are appended and every row keeps
  // its slot: a pushed batch then costs what it holds, not what the list
  // holds. A removed row leaves an empty slot until there are many.
  let slots: (T | null)[] = []
  let slotOf = new Map<string, number>()
  // A list set whole is keyed after it is shown, a slice at a time off the
  // page's way, from the newest row down (`keyFrom`, -1 when done): keying a
  // long list at once is a good part of what showing it costs, and done at
  // the first pushed change it stalled the page (about 0.1 s per 100,000
  // rows, several times that on a loaded machine). A change that comes
  // before the last slice keys the rest at once.
  let keyFrom = -1
  let slicing: ReturnType<typeof setTimeout> | null = null
  let empty = 0
  // The rows newest first, as shown; made again after a change when asked for.
  let view: T[] | null = []

  function keyOf(record: T): string | null {
    const key = getKey(record)
    return key === null || key === undefined ? null : String(key)
  }

  // Newest first, so that of two rows with one key the older one counts.
  function keyDown(budgetMs: number): void {
    const until = performance.now() + budgetMs
    let at = keyFrom
    for (; at >= 0; at--) {
      const row = slots[at]
      const key = row ? keyOf(row) : null
      if (key !== null) slotOf.set(key, at)
      if ((at & 1023) === 0 && performance.now() > until) break
    }
    keyFrom = at - 1
  }

  function keyInSlices(): void {
    slicing = null
    if (keyFrom < 0) return
    keyDown(SLICE_MS)
    if (keyFrom >= 0) slicing = setTimeout(keyInSlices, 0)
    else probeMark('model keyed at last', String(slots.length))
  }

  function reindex(): void {
    slots = slots.filter((row): row is T => row !== null)
    empty = 0
    slotOf = new Map()
    keyFrom = slots.length - 1
    keyDown(Infinity)
  }

  return {
    setRows(next) {
      slots = Array.isArray(next) ? [...next].reverse() : []
      slotOf = new Map()
      empty = 0
      keyFrom = slots.length - 1
      view = null
      if (keyFrom >= 0 && slicing === null) slicing = setTimeout(keyInSlices, 0)
    },
    count() {
      return slots.length - empty
    },
    getRows() {
      if (view === null) {
        view = []
        for (let at = slots.length - 1; at >= 0; at--) {
          const row = slots[at]
          if (row !== null && row !== undefined) view.push(row)
        }
      }
      return view
    },
    applyRecords(records) {
      const none: RowChanges<T> = { add: [], update: [], remove: [], changed: false }
      if (!Array.isArray(records)) return none
      if (keyFrom >= 0) keyDown(Infinity)

      // Per key: the row it ends the batch with (null when gone), so that a
      // key met twice in one batch still gives one consistent change.
      const current = new Map<string, T | null>()
      const addedOrder: string[] = []
      for (const record of records as (T | null | undefined)[]) {
        if (!record || typeof record !== 'object') continue
        const key = keyOf(record)
        if (key === null) continue
        const slot = slotOf.get(key)
        const before = current.has(key) ? current.get(key)! : slot !== undefined ? slots[slot]! : null
        const candidate = before ? merge(before, record) : record
        if (matches(candidate, before ?? undefined)) {
          if (slot === undefined && !current.has(key)) addedOrder.push(key)
          current.set(key, candidate)
        } else if (before) {
          current.set(key, null)
        }
      }

      const add: T[] = []
      const update: T[] = []
      const remove: T[] = []
      for (const [key, next] of current) {
        const slot = slotOf.get(key)
        if (slot === undefined) continue
        const row = slots[slot]!
        if (next === null) {
          remove.push(row)
          slots[slot] = null
          slotOf.delete(key)
          empty += 1
        } else if (!sameFields(row, next)) {
          slots[slot] = next
          update.push(next)
        } else {
          slots[slot] = next
        }
      }
      for (const key of addedOrder) {
        const row = current.get(key)
        if (row) add.push(row)
      }
      // The first of the batch ends up newest.
      for (let i = add.length - 1; i >= 0; i--) {
        slotOf.set(keyOf(add[i]!)!, slots.length)
        slots.push(add[i]!)
      }

      if (add.length === 0 && update.length === 0 && remove.length === 0) return none
      if (empty > 64 && empty > slots.length / 2) reindex()
      view = null
      return { add, update, remove, changed: true }
    },
  }
}
