// A windowed list's grid as readers outside the list see it (the end-to-end
// tests and benchmarks, through the automation probe): the grid's own
// interface, but its readers of rows go through the page's rows, since the
// page draws them and the grid holds none. A row stands in with its id, data
// and selection.
import type { GridApi, IRowNode } from 'ag-grid-community'
import type { RowRecord } from './columns'
import type { WindowedRows } from './windowedRows'

interface Selected {
  has(id: string): boolean
  rows(): RowRecord[]
}

export type RowReader = Pick<IRowNode<RowRecord>, 'id' | 'data'> & { isSelected(): boolean }

export function windowedReader(
  api: GridApi<RowRecord>,
  list: WindowedRows<RowRecord>,
  selection: Selected,
  idOf: (row: RowRecord) => string,
): GridApi<RowRecord> {
  const standIn = (id: string, data: RowRecord): RowReader => ({ id, data, isSelected: () => selection.has(id) })
  const visit = (rows: RowRecord[], callback: (node: RowReader, index: number) => void) =>
    rows.forEach((row, index) => callback(standIn(idOf(row), row), index))
  const readers: Record<string, unknown> = {
    getRowNode(id: string) {
      const row = list.get(id)
      return row ? standIn(id, row) : undefined
    },
    getDisplayedRowCount: () => list.count(),
    getDisplayedRowAtIndex(index: number) {
      const [row] = list.slice(index, index + 1)
      return row ? standIn(idOf(row), row) : undefined
    },
    forEachNode: (callback: (node: RowReader, index: number) => void) => visit(list.all(), callback),
    forEachNodeAfterFilter: (callback: (node: RowReader, index: number) => void) => visit(list.passing(), callback),
    forEachNodeAfterFilterAndSort: (callback: (node: RowReader, index: number) => void) => visit(list.shown(), callback),
    getSelectedRows: () => selection.rows(),
    getSelectedNodes: () => selection.rows().map((row) => standIn(idOf(row), row)),
  }
  return new Proxy(api, {
    get(target, key, receiver) {
      if (typeof key === 'string' && key in readers) return readers[key]
      const value: unknown = Reflect.get(target, key, receiver)
      return typeof value === 'function' ? (value as (...args: unknown[]) => unknown).bind(target) : value
    },
  })
}
