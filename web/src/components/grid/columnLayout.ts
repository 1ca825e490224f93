// The saved column layout of a grid and the column panel built from it.
import type { ColumnState } from 'ag-grid-community'
import type { ListColumn } from './columns'
import type { ExportColumn } from '../../core/fileExport'

/** The grid's own id of its check-box column. */
export const SELECTION_COLUMN_ID = 'ag-Grid-SelectionColumn'
const INDEX_FIELD = 'index'

export interface PanelEntry {
  show: boolean
  field: string
  headerName?: string
}

function isState(value: unknown): value is ColumnState {
  return value !== null && typeof value === 'object' && typeof (value as { colId?: unknown }).colId === 'string'
}

/** A stored layout as a list of column states; anything else as none. */
export function asLayout(value: unknown): ColumnState[] | null {
  return Array.isArray(value) && value.every(isState) ? (value as ColumnState[]) : null
}

/**
 * A saved layout fits when, without the selection column, it has as many
 * columns as the definitions and names every defined field.
 */
export function layoutFits(layout: readonly ColumnState[], colDefs: readonly ListColumn[]): boolean {
  const ids = layout.filter((s) => s.colId !== SELECTION_COLUMN_ID).map((s) => s.colId)
  if (ids.length !== colDefs.length) return false
  const named = new Set(ids)
  return colDefs.every((d) => d.field !== undefined && named.has(d.field))
}

/** Pinned definitions plus the selection column, when there is one. */
export function pinnedOffset(colDefs: readonly ListColumn[], selectable: boolean): number {
  return colDefs.filter((d) => !!d.pinned).length + (selectable ? 1 : 0)
}

/** The layout's unpinned columns in layout order, titled by their definitions. */
export function panelEntriesFrom(layout: readonly ColumnState[], colDefs: readonly ListColumn[]): PanelEntry[] {
  const byField = new Map(colDefs.map((d) => [d.field, d]))
  return layout
    .filter((s) => !s.pinned && s.colId !== SELECTION_COLUMN_ID)
    .map((s) => ({ show: !s.hide, field: s.colId, headerName: byField.get(s.colId)?.headerName }))
}

/** Moves the entry at `from` to `to`, the others closing up around it. */
export function moveEntry<T>(entries: readonly T[], from: number, to: number): T[] {
  const next = [...entries]
  if (from < 0 || from >= next.length) return next
  const [entry] = next.splice(from, 1)
  next.splice(Math.max(0, Math.min(to, next.length)), 0, entry!)
  return next
}

/** The pinned columns (but the row number), then the shown panel columns in panel order. */
export function exportColumnsOf(colDefs: readonly ListColumn[], entries: readonly PanelEntry[]): ExportColumn[] {
  const byField = new Map(colDefs.map((d) => [d.field, d]))
  const pinned = colDefs.filter((d) => !!d.pinned && d.field !== INDEX_FIELD && d.field !== undefined)
  const shown = entries.filter((e) => e.show).map((e) => byField.get(e.field) ?? e)
  return [...pinned, ...shown] as ExportColumn[]
}

/** A layout to apply without touching the sort (used after the sort was set on purpose). */
export function withoutSort(layout: readonly ColumnState[]): ColumnState[] {
  return layout.map(({ sort: _sort, sortIndex: _sortIndex, ...rest }) => rest)
}
