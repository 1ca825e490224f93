// The column set of order and deal records: one factory for every order and
// deal list, each list leaving out the fields it does not show.
import type { CellClassParams, ICellRendererParams, ValueFormatterParams } from 'ag-grid-community'
import { WHOLE_ON_HOVER, type ListColumn, type RowRecord } from './columns'
import {
  ERROR_COLOR,
  EMPTY_TEXT,
  channelNames,
  colourStyle,
  enumExportMap,
  enumText,
  formatGroupedNumber,
  formatPrice,
  formatTimeOfDay,
  marketNames,
  orderStatusColor,
  orderStatusNames,
  priceTypeEnumNames,
  sideNames,
  type EnumNames,
} from './formats'
import { MARKET_FILTER, PRICE_TYPE_FILTER, SIDE_FILTER, STATUS_FILTER, statusFilterFor } from './checkboxFilters'

const SELECTABLE_CLASS = 'cell-selectable'
const RIGHT_HEADER_CLASS = 'ag-right-aligned-header'
const RIGHT_CELL_CLASS = 'ag-right-aligned-cell'

type Params = { value?: unknown; data?: RowRecord | undefined }

const sideIs = (side: string) => (p: CellClassParams<RowRecord>) => String(p.data?.side) === side

// The side's colour (grid.css) as class rules, not a style: the grid applies
// a cell's rules whenever its row changes, and its style only when the cell's
// own value does, so a price whose row took an order of the other side would
// keep the old colour.
const sideClasses: Pick<ListColumn, 'cellClassRules'> = {
  cellClassRules: {
    'cell-side-buy': sideIs('1'),
    'cell-side-sell': sideIs('2'),
  },
}

function base(field: string, headerName: string, extra: Partial<ListColumn> = {}): ListColumn {
  return { field, headerName, lockPinned: true, cellRendererParams: { deferRender: true }, ...extra }
}

function plain(field: string, headerName: string, extra: Partial<ListColumn> = {}): ListColumn {
  return base(field, headerName, extra)
}

function enumColumn(
  field: string,
  headerName: string,
  names: EnumNames | readonly string[],
  extra: Partial<ListColumn> = {},
): ListColumn {
  return base(field, headerName, {
    sortable: false,
    valueFormatter: (p: ValueFormatterParams<RowRecord>) => enumText(names, p.value),
    exportEnumMap: enumExportMap(names),
    ...extra,
  })
}

function timeColumn(field: string, headerName: string, extra: Partial<ListColumn> = {}): ListColumn {
  return base(field, headerName, { valueFormatter: (p: Params) => formatTimeOfDay(p.value), ...extra })
}

function priceColumn(field: string, headerName: string, px: number): ListColumn {
  return base(field, headerName, {
    width: px,
    minWidth: px,
    headerClass: RIGHT_HEADER_CLASS,
    cellClass: RIGHT_CELL_CLASS,
    valueFormatter: (p: Params) => formatPrice(p.value),
    ...sideClasses,
    ...WHOLE_ON_HOVER,
  })
}

function quantityColumn(field: string, headerName: string, px: number): ListColumn {
  return base(field, headerName, {
    width: px,
    minWidth: px,
    headerClass: RIGHT_HEADER_CLASS,
    cellClass: RIGHT_CELL_CLASS,
    valueFormatter: (p: Params) => formatGroupedNumber(p.value),
    ...sideClasses,
  })
}

function errorColumn(field: string, headerName: string, extra: Partial<ListColumn> = {}): ListColumn {
  return base(field, headerName, {
    sortable: false,
    cellClass: SELECTABLE_CLASS,
    cellStyle: { color: ERROR_COLOR },
    ...extra,
  })
}

/** The error text as the cell's content and its hover title, never as markup. */
export function errorCellRenderer(params: Pick<ICellRendererParams<RowRecord>, 'value'>): HTMLElement {
  const span = document.createElement('span')
  const text = params.value === null || params.value === undefined ? '' : String(params.value)
  span.textContent = text
  span.title = text
  return span
}

function orderColumnSet(): ListColumn[] {
  return [
    plain('algoOrderId', '母单ID', {
      pinned: 'left', sortable: false, suppressMovable: true, width: 130, minWidth: 100, cellClass: SELECTABLE_CLASS,
      ...WHOLE_ON_HOVER,
    }),
    plain('basketOrderId', '篮子编号', {
      pinned: 'left', sortable: false, suppressMovable: true, width: 170, minWidth: 170, cellClass: SELECTABLE_CLASS,
    }),
    plain('code', '证券代码', { pinned: 'left', width: 100, minWidth: 100, cellClass: SELECTABLE_CLASS }),
    plain('name', '证券名称', { pinned: 'left', width: 100, minWidth: 100 }),
    enumColumn('side', '方向', sideNames, {
      pinned: 'left', width: 80, minWidth: 80, filter: SIDE_FILTER.name, ...sideClasses,
    }),
    timeColumn('entrustTime', '委托时间', { sort: 'desc', minWidth: 120 }),
    timeColumn('dealTime', '成交时间', { sort: 'desc', minWidth: 120 }),
    enumColumn('market', '市场', marketNames, { width: 80, minWidth: 80, maxWidth: 120, filter: MARKET_FILTER.name }),
    enumColumn('status', '报单状态', orderStatusNames, {
      width: 110,
      minWidth: 110,
      filter: STATUS_FILTER.name,
      cellStyle: (p: CellClassParams<RowRecord>) => colourStyle(orderStatusColor(p.value)),
    }),
    enumColumn('priceType', '价格类型', priceTypeEnumNames, { width: 110, minWidth: 110, filter: PRICE_TYPE_FILTER.name }),
    priceColumn('price', '委托价格', 105),
    quantityColumn('quantity', '委托数量', 110),
    quantityColumn('totalDealQuantity', '成交数量', 110),
    quantityColumn('dealQuantity', '成交数量', 110),
    quantityColumn('leftQuantity', '剩余数量', 100),
    priceColumn('dealPrice', '成交价格', 105),
    priceColumn('dealMoney', '成交金额', 110),
    priceColumn('totalDealMoney', '成交金额', 110),
    quantityColumn('cancelQuantity', '撤单数量', 110),
    timeColumn('cancelTime', '撤单时间', { minWidth: 105 }),
    enumColumn('channel', '渠道', channelNames, { minWidth: 100 }),
    plain('xid', 'XID', { minWidth: 200, cellClass: SELECTABLE_CLASS, ...WHOLE_ON_HOVER }),
    plain('cancelXid', '撤单XID', {
      minWidth: 200,
      cellClass: SELECTABLE_CLASS,
      valueFormatter: (p: Params) => (p.value === null || p.value === undefined || p.value === '' ? EMPTY_TEXT : String(p.value)),
    }),
    errorColumn('errorId', '错误ID', { minWidth: 100 }),
    errorColumn('error', '错误原因', { minWidth: 180, cellRenderer: errorCellRenderer }),
  ]
}

/** Every order and deal column, in order, less those whose field is listed. */
export function createOrderColumns(omit: readonly string[] = []): ListColumn[] {
  const left = new Set(omit)
  return orderColumnSet().filter((c) => !left.has(c.field ?? ''))
}

/** The columns with the status filter that has a box for every status the list shows. */
export function withStatusFilterOf(columns: readonly ListColumn[], statuses: readonly number[]): ListColumn[] {
  const filter = statusFilterFor(statuses).name
  return columns.map((c) => (c.filter === STATUS_FILTER.name && c.filter !== filter ? { ...c, filter } : c))
}
