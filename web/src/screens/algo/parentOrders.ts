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

function column(field: string, headerName: string, px: number, extra: Partial<ListColumn> = {}): ListColumn {
  return { field, headerName, width: px, minWidth: px, sortable: false, lockPinned: true, ...extra }
}

const pinnedLeft = { pinned: 'left' as const, suppressMovable: true }
const priceCell = {
  headerClass: RIGHT_HEADER_CLASS,
  cellClass: RIGHT_CELL_CLASS,
  valueFormatter: ((p) => formatPrice(p.value)) as Formatter,
  ...WHOLE_ON_HOVER,
}
const quantityCell = {
  headerClass: RIGHT_HEADER_CLASS,
  cellClass: RIGHT_CELL_CLASS,
  valueFormatter: ((p) => formatGroupedNumber(p.value)) as Formatter,
  ...WHOLE_ON_HOVER,
}

export function createParentOrderColumns(): ListColumn[] {
  return [
    column('algoOrderId', '母单ID', 100, { ...pinnedLeft, ...WHOLE_ON_HOVER, width: 130 }),
    column('code', '证券代码', 100, pinnedLeft),
    column('name', '证券名称', 110, pinnedLeft),
    column('status', '运行状态', 120, {
      filter: ALGORITHM_STATUS_FILTER.name,
      valueFormatter: (p: ValueFormatterParams<RowRecord>) => enumText(algorithmStatusNames, p.value),
      cellStyle: (p: CellClassParams<RowRecord>) => {
        const color = algoStatusColor(p.value)
        return color ? { color } : null
      },
      exportEnumMap: enumExportMap(algorithmStatusNames),
    }),
    column('algoName', '算法名称', 150),
    column('progress', '完成度', 120, {
      valueFormatter: (p: ValueFormatterParams<RowRecord>) => progressText(p.value),
      exportValueFormatter: ({ value }) => progressText(value),
    }),
    column('quantity', '母单股数', 120, quantityCell),
    column('amount', '母单金额', 100, priceCell),
    column('frozenPosition', '冻结持仓', 100, {
      valueFormatter: (p: ValueFormatterParams<RowRecord>) => frozenText(p.value),
      exportValueFormatter: ({ value }) => (value === true ? '是' : '否'),
    }),
    column('avgPrice', '成交均价', 100, {
      ...priceCell,
      headerTooltip: '成交均价 = (成交价格×对应成交量) 之和  / 总成交量',
    }),
    column('totalDealMoney', '成交金额', 120, priceCell),
    column('startTime', '开始时间', 150),
    column('endTime', '结束时间', 150),
    column('error', '备注信息', 180, {
      cellStyle: { color: ERROR_COLOR },
      cellRenderer: remarkCellRenderer,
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
