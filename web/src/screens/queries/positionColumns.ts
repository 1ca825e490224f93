// The columns of the position list and the colour of a position row. The
// values are shown as the servers push them (no price unit).
import type { RowClassParams, RowStyle } from 'ag-grid-community'
import type { ListColumn, RowRecord } from '../../components/grid/columns'
import { MARKET_FILTER } from '../../components/grid/checkboxFilters'
import { EMPTY_TEXT, enumExportMap, enumText, formatGroupedNumber, marketNames } from '../../components/grid/formats'

const RIGHT_HEADER_CLASS = 'ag-right-aligned-header'
const RIGHT_CELL_CLASS = 'ag-right-aligned-cell'

export const PROFIT_HINT = '参考市值-昨日市值+∑(卖出成交金额(不包含费用)-买入成交金额'

type Params = { value?: unknown }

function emptyOrZero(value: unknown): boolean {
  return value === null || value === undefined || value === '' || Number(value) === 0
}

/** The change as "1.5%"; "--" when there is none or it is 0. */
export function formatMarkup(value: unknown): string {
  return emptyOrZero(value) ? EMPTY_TEXT : `${String(value)}%`
}

/** The day's profit as a grouped number; "--" when there is none or it is 0. */
export function formatProfit(value: unknown): string {
  return emptyOrZero(value) ? EMPTY_TEXT : formatGroupedNumber(value)
}

function numeric(field: string, headerName: string, minWidth: number, extra: Partial<ListColumn> = {}): ListColumn {
  return {
    field,
    headerName,
    lockPinned: true,
    sortable: false,
    minWidth,
    headerClass: RIGHT_HEADER_CLASS,
    cellClass: RIGHT_CELL_CLASS,
    valueFormatter: (p: Params) => formatGroupedNumber(p.value),
    ...extra,
  }
}

export function createPositionColumns(): ListColumn[] {
  return [
    { field: 'code', headerName: '证券代码', lockPinned: true, pinned: 'left', suppressMovable: true, width: 120, minWidth: 120 },
    {
      field: 'name',
      headerName: '证券名称',
      lockPinned: true,
      sortable: false,
      pinned: 'left',
      suppressMovable: true,
      width: 120,
      minWidth: 120,
    },
    {
      field: 'market',
      headerName: '市场',
      lockPinned: true,
      sortable: false,
      minWidth: 100,
      filter: MARKET_FILTER.name,
      valueFormatter: (p: Params) => enumText(marketNames, p.value),
      exportEnumMap: enumExportMap(marketNames),
    },
    numeric('total', '总持仓', 120),
    numeric('sellable', '可卖持仓', 110),
    numeric('referenceMarketValue', '参考市值', 110),
    numeric('presentPrice', '现价', 100),
    numeric('markup', '涨幅', 100, { valueFormatter: (p: Params) => formatMarkup(p.value) }),
    numeric('todayProfitAndLoss', '当日盈亏', 110, {
      headerTooltip: PROFIT_HINT,
      valueFormatter: (p: Params) => formatProfit(p.value),
    }),
  ]
}

/** Rising positions in the buy colour, falling ones in the sell colour. */
export function positionRowStyle(row: RowRecord | null | undefined): RowStyle | undefined {
  const markup = Number(row?.markup)
  if (markup > 0) return { color: 'var(--tableBuyColor)' }
  if (markup < 0) return { color: 'var(--tableSellColor)' }
  return undefined
}

export function positionRowStyleOf(params: RowClassParams<RowRecord>): RowStyle | undefined {
  return positionRowStyle(params.data)
}

/** The positions of the given business types (a number or a list; none or an empty list: all). */
export function positionsOfTypes<T extends RowRecord>(rows: readonly T[], businessType: number | readonly number[] | null | undefined): T[] {
  const types = (Array.isArray(businessType) ? businessType : businessType === null || businessType === undefined ? [] : [businessType]).map(Number)
  if (types.length === 0) return [...rows]
  return rows.filter((row) => types.includes(Number(row.businessType)))
}
