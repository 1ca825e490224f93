// The check-box selection of a list whose grid holds only the rows in view:
// rows never loaded have no grid node to be selected, so the selection is
// this set of ids over the page's rows, and the grid's nodes follow it as
// their blocks load. The header's box counts the shown rows over the whole
// list; without a column filter the counts cost what a batch brings.
import type { RowRecord } from './columns'
import type { ChangedRows, SelectAllCounts } from './selectAll'
import { selectAllState } from './selectAll'
import { probeMark } from '../../core/automationProbe'
import { inSlices, type WindowedRows } from './windowedRows'

export interface WindowedSelection<T extends RowRecord = RowRecord> extends SelectAllCounts<T> {
  has(id: string): boolean
  /** The selected rows as the page holds them now, in the order they were ticked. */
  rows(): T[]
  /** A row's box ticked or cleared; false when nothing changed (or the row cannot be selected). */
  set(id: string, on: boolean): boolean
  /** Nothing selected; false when nothing was. */
  clear(): boolean
  /** Whole new list: the selected rows still in it and selectable stay; false when nothing left. */
  retain(): boolean
  /** A batch taken by the rows: removed rows and rows turned unselectable leave; false when none did. */
  take(transactions: ChangedRows<T>[]): boolean
  /** The header's box: selects every shown selectable row, or clears them when all are. */
  toggle(): void
}

export function createWindowedSelection<T extends RowRecord>(
  list: WindowedRows<T>,
  idOf: (row: T) => string,
  canSelect: (row: T, id: string) => boolean,
  /** Told after the box changed the selection. */
  changedByBox: () => void = () => {},
): WindowedSelection<T> {
  const chosen = new Set<string>()
  const selectable = new Set<string>()
  let chosenSelectable = 0
  const listeners = new Set<() => void>()
  // With a column filter the counts go over the shown rows: made once per change.
  let filteredCounts: { selectable: number; chosen: number } | null = null
  // A new list with nothing ticked is counted a slice at a time after it
  // shows (`counting` its rows, the first `countedTo` done), since counting
  // 100,000 rows held the page for about as long as keying them. Until then
  // nothing is ticked, so the box is clear whatever the count; whatever
  // needs the count finishes it at once.
  let counting: readonly T[] | null = null
  let countedTo = 0

  function countUntil(until: number, enough: () => boolean = () => false): void {
    const rows = counting!
    let at = countedTo
    while (at < rows.length) {
      const row = rows[at]!
      const id = idOf(row)
      // of an id given twice the last row counts, as in the list
      if (canSelect(row, id)) selectable.add(id)
      else selectable.delete(id)
      at += 1
      if ((at & 1023) === 0 && (performance.now() > until || enough())) break
    }
    countedTo = at
    if (countedTo < rows.length) return
    counting = null
    probeMark('rows counted at last', String(rows.length))
  }

  function countAll(): void {
    if (counting) countUntil(Infinity)
  }

  const countInSlices = inSlices((until) => countUntil(until), () => counting !== null)

  function changed(): void {
    filteredCounts = null
    for (const listener of listeners) listener()
  }

  function mark(id: string, row: T | undefined): void {
    countAll()
    const was = selectable.has(id)
    const now = row !== undefined && canSelect(row, id)
    if (was === now) return
    if (now) selectable.add(id)
    else selectable.delete(id)
    if (chosen.has(id)) chosenSelectable += now ? 1 : -1
  }

  function drop(id: string): void {
    if (!chosen.delete(id)) return
    if (selectable.has(id)) chosenSelectable -= 1
  }

  function counts(): { selectable: number; chosen: number } {
    if (counting && !list.filtered()) return { selectable: selectable.size, chosen: 0 }
    countAll()
    if (!list.filtered()) return { selectable: selectable.size, chosen: chosenSelectable }
    if (!filteredCounts) {
      let s = 0
      let c = 0
      for (const id of list.shownIds()) {
        if (!selectable.has(id)) continue
        s += 1
        if (chosen.has(id)) c += 1
      }
      filteredCounts = { selectable: s, chosen: c }
    }
    return filteredCounts
  }

  function recountSelectable(): void {
    selectable.clear()
    chosenSelectable = 0
    counting = null
    if (chosen.size === 0) {
      const rows = list.arrivalRows()
      if (rows.length === 0) return
      counting = rows
      countedTo = 0
      countInSlices()
      return
    }
    for (const [id, row] of list.entries()) {
      if (!canSelect(row, id)) continue
      selectable.add(id)
      if (chosen.has(id)) chosenSelectable += 1
    }
  }

  const selection: WindowedSelection<T> = {
    has: (id) => chosen.has(id),
    rows() {
      const out: T[] = []
      for (const id of chosen) {
        const row = list.get(id)
        if (row) out.push(row)
      }
      return out
    },
    set(id, on) {
      if (on === chosen.has(id)) return false
      countAll()
      if (on) {
        if (!selectable.has(id)) return false
        chosen.add(id)
        chosenSelectable += 1
      } else drop(id)
      changed()
      return true
    },
    clear() {
      if (chosen.size === 0) return false
      chosen.clear()
      chosenSelectable = 0
      changed()
      return true
    },
    retain() {
      recountSelectable()
      let left = false
      for (const id of [...chosen]) {
        if (selectable.has(id)) continue
        chosen.delete(id)
        left = true
      }
      changed()
      return left
    },
    take(transactions) {
      countAll()
      let left = false
      for (const { add, update, remove } of transactions) {
        for (const row of remove ?? []) {
          const id = idOf(row)
          left = chosen.has(id) || left
          drop(id)
          selectable.delete(id)
        }
        for (const row of [...(add ?? []), ...(update ?? [])]) {
          const id = idOf(row)
          mark(id, list.get(id))
          if (chosen.has(id) && !selectable.has(id)) {
            drop(id)
            left = true
          }
        }
      }
      changed()
      return left
    },
    toggle() {
      countAll()
      const all = selection.state() === true
      const ids = list.filtered() ? list.shownIds() : selectable
      for (const id of ids) {
        if (!selectable.has(id)) continue
        if (all) drop(id)
        else if (!chosen.has(id)) {
          chosen.add(id)
          chosenSelectable += 1
        }
      }
      changed()
      changedByBox()
    },
    // ---- the header box's counts
    recount() {
      recountSelectable()
      changed()
    },
    note(transactions) {
      selection.take(transactions)
    },
    noteSelection: changed,
    state() {
      // nothing ticked: clear, whatever the counts (a filtered list's cost a
      // pass of its shown rows after every batch)
      if (chosen.size === 0) return false
      const c = counts()
      return selectAllState(c.chosen, c.selectable - c.chosen)
    },
    anySelectable() {
      // while counting, only as far as the first selectable row
      if (counting && !list.filtered()) countUntil(Infinity, () => selectable.size > 0)
      if (!list.filtered() || filteredCounts) return counts().selectable > 0
      countAll()
      for (const id of list.shownIds()) if (selectable.has(id)) return true
      return false
    },
    onChange(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
  }
  return selection
}
