// The rows of a shown list, keyed, so that pushed records change only the rows
// they concern and the grid gets a small transaction instead of a new list.
import type { RowRecord } from './columns'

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

function sameFields(a: RowRecord, b: RowRecord): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)])
  for (const key of keys) if (a[key] !== b[key]) return false
  return true
}

export function createKeyedRowModel<T extends RowRecord = RowRecord>(
  options: KeyedRowModelOptions<T> = {},
): KeyedRowModel<T> {
  const getKey = options.getKey ?? ((r: T | null | undefined) => defaultRowKey(r))
  const merge = options.merge ?? ((oldRow: T, record: T) => ({ ...oldRow, ...record }) as T)
  const matches = options.matches ?? (() => true)

  let rows: T[] = []
  let index = new Map<string, number>()

  function rebuildIndex(): void {
    index = new Map()
    rows.forEach((row, at) => {
      const key = getKey(row)
      if (key !== null && key !== undefined) index.set(key, at)
    })
  }

  function keyOf(record: T): string | null {
    const key = getKey(record)
    return key === null || key === undefined ? null : String(key)
  }

  return {
    setRows(next) {
      rows = Array.isArray(next) ? [...next] : []
      rebuildIndex()
    },
    getRows: () => rows,
    applyRecords(records) {
      const none: RowChanges<T> = { add: [], update: [], remove: [], changed: false }
      if (!Array.isArray(records)) return none

      // Per key: the row it ends the batch with (null when gone), so that a
      // key met twice in one batch still gives one consistent change.
      const current = new Map<string, T | null>()
      const addedOrder: string[] = []
      const added = new Set<string>()
      for (const record of records as (T | null | undefined)[]) {
        if (!record || typeof record !== 'object') continue
        const key = keyOf(record)
        if (key === null) continue
        const before = current.has(key) ? current.get(key)! : index.has(key) ? rows[index.get(key)!]! : null
        const candidate = before ? merge(before, record) : record
        if (matches(candidate, before ?? undefined)) {
          current.set(key, candidate)
          if (!index.has(key) && !added.has(key)) {
            added.add(key)
            addedOrder.push(key)
          }
        } else if (before) {
          current.set(key, null)
        }
      }

      const add: T[] = []
      const update: T[] = []
      const remove: T[] = []
      for (const key of addedOrder) {
        const row = current.get(key)
        if (row) add.push(row)
      }
      const kept: T[] = []
      for (const row of rows) {
        const key = keyOf(row)
        if (key === null || !current.has(key)) {
          kept.push(row)
          continue
        }
        const next = current.get(key)
        if (next === null || next === undefined) {
          remove.push(row)
          continue
        }
        kept.push(next)
        if (!sameFields(row, next)) update.push(next)
      }

      if (add.length === 0 && update.length === 0 && remove.length === 0) return none
      rows = [...add, ...kept]
      rebuildIndex()
      return { add, update, remove, changed: true }
    },
  }
}
