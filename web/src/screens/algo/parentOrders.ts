// The parent-order list: its columns and cell texts, which rows the view
// filter passes, which may be cancelled, and how a cancel is grouped.
import Decimal from 'decimal.js'
import type { ICellRendererParams } from 'ag-grid-community'
import { ALGORITHM_STATUS_FILTER } from '../../components/grid/checkboxFilters'
import { WHOLE_ON_HOVER, type CellClassParams, type ListColumn, type RowRecord, type ValueFormatterParams } from '../../components/grid/columns'
import {
  EMPTY_TEXT,
  ERROR_COLOR,
  algorithmStatusNames,
  colourStyle,
  enumExportMap,
  enumText,
  formatGroupedNumber,
  formatPrice,
} from '../../components/grid/formats'

export const PARENT_GRID_ID = 'algo-trade-order'
export const PARENT_EXPORT_PREFIX = '算法交易母单'
export const PARENT_SEARCH_PLACEHOLDER = '代码/名称/母单ID'

/** Parent orders in these states may be cancelled: 创建中, 已创建, 运行中. */
export const CANCELLABLE_STATUSES: readonly number[] = [1, 2, 3]

const STATUS_COLORS: Readonly<Record<number, string>> = {
  1: 'var(--tableInitColor)',
  2: 'var(--tableRunningColor)',
  3: 'var(--tableEndColor)',
}

const RIGHT_HEADER_CLASS = 'ag-right-aligned-header'
const RIGHT_CELL_CLASS = 'ag-right-aligned-cell'

type Formatter = (p: Pick<ValueFormatterParams<RowRecord>, 'value'>) => string

export function isCancellable(row: RowRecord | null | undefined): boolean {
  const status = row?.status
  if (status === null || status === undefined || status === '') return false
  return CANCELLABLE_STATUSES.includes(Number(status))
}

export function algoStatusColor(status: unknown): string | undefined {
  if (status === null || status === undefined || status === '') return undefined
  return STATUS_COLORS[Number(status)]
}

/** `progress` × 100 rounded to a whole number, then "%"; "--" when it is not a number. */
export function progressText(progress: unknown): string {
  if (progress === null || progress === undefined || progress === '') return EMPTY_TEXT
  const n = Number(progress)
  if (!Number.isFinite(n)) return EMPTY_TEXT
  return `${new Decimal(n).times(100).toDecimalPlaces(0, Decimal.ROUND_HALF_UP).toString()}%`
}

export function frozenText(value: unknown): string {
  if (value === true) return '是'
  if (value === false) return '否'
  return EMPTY_TEXT
}

/** The error text as the cell's content and hover title, never as markup. */
export function remarkCellRenderer(params: Pick<ICellRendererParams<RowRecord>, 'value'>): HTMLElement {
  const span = document.createElement('span')
  const text = params.value === null || params.value === undefined ? '' : String(params.value)
  span.textContent = text
  span.title = text
  return span
}

// Beside the order panel at 1300 × 720 the list has about 740 px for its
// fourteen columns: codes, names, states and times get the room they need,
// ids, amounts and remarks less (a text its column cuts shows whole on
// hover), titles take two lines, and a wider list shares out its room in
// proportion (among the columns that are not pinned: the grid does not
// widen those).
export function parentColumn(field: string, headerName: string, px: number, extra: Partial<ListColumn> = {}): ListColumn {
  return {
    field,
    headerName,
    width: px,
    minWidth: px,
    flex: px,
    sortable: false,
    lockPinned: true,
    wrapHeaderText: true,
    autoHeaderHeight: true,
    ...WHOLE_ON_HOVER,
    ...extra,
  }
}

const pinnedLeft = { pinned: 'left' as const, suppressMovable: true }
const priceCell = {
  headerClass: RIGHT_HEADER_CLASS,
  cellClass: RIGHT_CELL_CLASS,
  valueFormatter: ((p) => formatPrice(p.value)) as Formatter,
}
const quantityCell = {
  headerClass: RIGHT_HEADER_CLASS,
  cellClass: RIGHT_CELL_CLASS,
  valueFormatter: ((p) => formatGroupedNumber(p.value)) as Formatter,
}

export function createParentOrderColumns(): ListColumn[] {
  return [
    parentColumn('algoOrderId', '母单ID', 44, pinnedLeft),
    parentColumn('code', '证券代码', 62, pinnedLeft),
    parentColumn('name', '证券名称', 62, pinnedLeft),
    parentColumn('status', '运行状态', 62, {
      filter: ALGORITHM_STATUS_FILTER.name,
      valueFormatter: (p: ValueFormatterParams<RowRecord>) => enumText(algorithmStatusNames, p.value),
      cellStyle: (p: CellClassParams<RowRecord>) => colourStyle(algoStatusColor(p.value)),
      exportEnumMap: enumExportMap(algorithmStatusNames),
    }),
    parentColumn('algoName', '算法名称', 48),
    parentColumn('progress', '完成度', 48, {
      valueFormatter: (p: ValueFormatterParams<RowRecord>) => progressText(p.value),
      exportValueFormatter: ({ value }) => progressText(value),
    }),
    parentColumn('quantity', '母单股数', 48, quantityCell),
    parentColumn('amount', '母单金额', 48, priceCell),
    parentColumn('frozenPosition', '冻结持仓', 36, {
      valueFormatter: (p: ValueFormatterParams<RowRecord>) => frozenText(p.value),
      exportValueFormatter: ({ value }) => (value === true ? '是' : '否'),
    }),
    parentColumn('avgPrice', '成交均价', 46, {
      ...priceCell,
      headerTooltip: '成交均价 = (成交价格×对应成交量) 之和  / 总成交量',
    }),
    parentColumn('totalDealMoney', '成交金额', 48, priceCell),
    parentColumn('startTime', '开始时间', 68),
    parentColumn('endTime', '结束时间', 68),
    parentColumn('error', '备注信息', 36, {
      cellStyle: { color: ERROR_COLOR },
      // its own hover title gives the whole text
      cellRenderer: remarkCellRenderer,
      tooltip: undefined,
    }),
  ]
}

// ---- the view filter --------------------------------------------------------------------

export interface ParentOrderView {
  /** The algorithm filter; empty: every algorithm. */
  algoId: unknown
  search: string
}

function contains(value: unknown, text: string): boolean {
  return value !== null && value !== undefined && String(value).includes(text)
}

export function passesView(row: RowRecord, view: ParentOrderView): boolean {
  const algoId = view.algoId
  if (algoId !== null && algoId !== undefined && algoId !== '' && row.algoId !== algoId) return false
  const text = view.search ?? ''
  if (text === '') return true
  return contains(row.code, text) || contains(row.name, text) || contains(row.algoOrderId, text)
}

/** The parent orders to cancel, by the cluster that holds them (rows without one are left out). */
export function groupByCluster(rows: readonly RowRecord[]): Map<number, unknown[]> {
  const groups = new Map<number, unknown[]>()
  for (const row of rows) {
    const cluster = row._cluster
    if (cluster === null || cluster === undefined || cluster === '') continue
    const key = Number(cluster)
    const list = groups.get(key) ?? []
    list.push(row.algoOrderId)
    groups.set(key, list)
  }
  return groups
}
