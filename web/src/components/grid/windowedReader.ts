// A windowed list's grid as readers outside the list see it (the end-to-end
// tests and benchmarks, through the automation probe): the grid's own
// interface, but its readers of rows go through the page's rows, since the
// grid has nodes only for the blocks in view. A loaded row is the grid's node
// (what it draws); any other row stands in with its id, data and selection.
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
  // The loaded nodes by id, made once per run of the reader's code: a probe
  // looks many rows up at each frame, and the grid finds a node by going
  // over every loaded one.
  let loaded: Map<string, IRowNode<RowRecord>> | null = null
  function loadedNodes(): Map<string, IRowNode<RowRecord>> {
    if (loaded) return loaded
    const byId = new Map<string, IRowNode<RowRecord>>()
    api.forEachNode((node) => {
      if (node.id !== undefined && node.data) byId.set(node.id, node)
    })
    loaded = byId
    queueMicrotask(() => (loaded = null))
    return byId
  }
  const standIn = (id: string, data: RowRecord): RowReader => ({ id, data, isSelected: () => selection.has(id) })
  const visit = (rows: RowRecord[], callback: (node: RowReader, index: number) => void) => {
    const loaded = loadedNodes()
    rows.forEach((row, index) => {
      const id = idOf(row)
      callback((loaded.get(id) as RowReader | undefined) ?? standIn(id, row), index)
    })
  }
  const readers: Record<string, unknown> = {
    getRowNode(id: string) {
      const node = loadedNodes().get(id)
      if (node) return node
      const row = list.get(id)
      return row ? standIn(id, row) : undefined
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
