// The rows of the parent-order list. Parent orders are known only from
// pushes: one keyed model holds every pushed parent order, a second the ones
// the view filter passes, which the grid shows and gets incremental updates of.
import { ref, shallowRef, type Ref } from 'vue'
import type { RowRecord } from '../../components/grid/columns'
import { createKeyedRowModel, type RowChanges } from '../../core/keyedRowModel'
import { failureText } from '../../core/linkClient'
import { groupByCluster, passesView, type ParentOrderView } from './parentOrders'

export interface ParentOrderListDeps {
  /** Sends the parent-order query to every connected cluster. */
  query(): Promise<unknown>
  /** Sends the cancels, one request per cluster. */
  cancel(groups: Map<number, unknown[]>): Promise<unknown>
  /** A change of the shown rows for the grid; false when the grid is not ready to take it. */
  applyUpdate(changes: RowChanges): boolean
  /** The marked parent order changed (null: none). */
  onMark(algoOrderId: unknown): void
  showError(text: string): void
}

export interface ParentOrderListModel {
  /** What the grid is given whole: on load, on a view change, and for pushes before it is ready. */
  rows: Ref<RowRecord[]>
  loading: Ref<boolean>
  view: ParentOrderView
  load(): Promise<void>
  /** A merged delivery of the parent-order push: the whole list so far. */
  onPush(value: unknown): void
  setAlgoFilter(algoId: unknown): void
  setSearch(text: string): void
  /** A click on a row; `mark` is its new mark. */
  mark(row: RowRecord, mark: boolean): void
  /** Clears the mark of every row. */
  clearMark(): void
  markedId(): unknown
  /** The rows the view filter passes, as shown. */
  filteredRows(): RowRecord[]
  cancel(selected: readonly RowRecord[]): Promise<boolean>
}

export function createParentOrderList(deps: ParentOrderListDeps): ParentOrderListModel {
  const view: ParentOrderView = { algoId: null, search: '' }
  const all = createKeyedRowModel()
  const shown = createKeyedRowModel({ matches: (row) => passesView(row, view) })
  const rows = shallowRef<RowRecord[]>([])
  const loading = ref(false)
  let marked: unknown = null

  const isMarked = (row: RowRecord): boolean =>
    marked !== null && marked !== undefined && row.algoOrderId === marked

  function rebuild(): void {
    const next = all
      .getRows()
      .filter((row) => passesView(row, view))
      .map((row) => ({ ...row, isClicked: isMarked(row) }))
    shown.setRows(next)
    rows.value = shown.getRows()
  }

  async function load(): Promise<void> {
    loading.value = true
    try {
      await deps.query()
      rebuild()
    } catch (error) {
      deps.showError(failureText(error))
    } finally {
      loading.value = false
    }
  }

  function onPush(value: unknown): void {
    if (!Array.isArray(value)) return
    const records = value
      .filter((r): r is RowRecord => !!r && typeof r === 'object' && !Array.isArray(r))
      // A row that arrives while its parent order is marked shows the mark.
      .map((r) => (isMarked(r) ? { ...r, isClicked: true } : r))
    all.applyRecords(records)
    const changes = shown.applyRecords(records)
    if (!changes.changed) return
    // The grid takes a push as a transaction; given the rows whole as well,
    // it would add the new ones twice.
    if (!deps.applyUpdate(changes)) rows.value = shown.getRows()
  }

  function mark(row: RowRecord, on: boolean): void {
    marked = on ? (row.algoOrderId ?? null) : null
    deps.onMark(marked)
  }

  function clearMark(): void {
    for (const row of shown.getRows()) row.isClicked = false
    marked = null
    deps.onMark(null)
  }

  async function cancel(selected: readonly RowRecord[]): Promise<boolean> {
    const groups = groupByCluster(selected)
    if (groups.size === 0) return false
    try {
      await deps.cancel(groups)
      return true
    } catch (error) {
      deps.showError(failureText(error))
      return false
    }
  }

  return {
    rows,
    loading,
    view,
    load,
    onPush,
    setAlgoFilter(algoId) {
      view.algoId = algoId === undefined || algoId === '' ? null : algoId
      rebuild()
    },
    setSearch(text) {
      view.search = text ?? ''
      rebuild()
    },
    mark,
    clearMark,
    markedId: () => marked,
    filteredRows: () => shown.getRows(),
    cancel,
  }
}
