// Columns of the repo product list and of the screen's order and deal tabs.
import { MARKET_FILTER } from '../../components/grid/checkboxFilters'
import type { CellClassParams, ListColumn, RowRecord, ValueFormatterParams } from '../../components/grid/columns'
import { colourStyle, enumExportMap, enumText, formatGroupedNumber, marketNames } from '../../components/grid/formats'
import { CANCELLABLE_STATUSES } from '../../trading/constants'
import { incomeColor } from '../../trading/repoRules'
import type { ListTab } from '../common/listTabs'
import { dealListColumns, orderListColumns } from '../queries/queryScreens'

export const REPO_LIST_TITLE = '通用回购列表'
export const REPO_GRID_ID = 'reverse-repo'

export function createRepoColumns(): ListColumn[] {
  return [
    { field: 'code', headerName: '回购代码', sortable: true, width: 110, maxWidth: 120, cellClass: 'cell-selectable' },
    { field: 'name', headerName: '债券名称', width: 110, maxWidth: 120 },
    {
      field: 'market',
      headerName: '市场',
      width: 100,
      maxWidth: 120,
      sortable: false,
      filter: MARKET_FILTER.name,
      valueFormatter: (p: ValueFormatterParams<RowRecord>) => enumText(marketNames, p.value),
      exportEnumMap: enumExportMap(marketNames),
    },
    {
      field: 'income',
      headerName: '年化收益',
      minWidth: 110,
      headerClass: 'ag-right-aligned-header',
      cellClass: 'ag-right-aligned-cell',
      valueFormatter: (p: ValueFormatterParams<RowRecord>) => formatGroupedNumber(p.value),
      cellStyle: (p: CellClassParams<RowRecord>) => colourStyle(incomeColor(p.value, p.data?.preClose)),
    },
    { field: 'term', headerName: '期限', minWidth: 80 },
    { field: 'day', headerName: '计息天数', minWidth: 90 },
    { field: 'useable', headerName: '资金可用', minWidth: 120 },
    { field: 'desirable', headerName: '资金可取', minWidth: 120 },
  ]
}

// ---- the order and deal tabs -------------------------------------------------

export interface RepoTab extends ListTab {
  name: 'entrust' | 'trade' | 'revocable'
}

// Order channel "通用回购逆回购".
const REPO_CHANNEL = 7

export function createRepoTabs(): RepoTab[] {
  return [
    {
      label: '当日委托',
      name: 'entrust',
      list: 'orders',
      id: 'reverse-entrust',
      tableName: '通用回购逆回购-今日委托',
      channel: REPO_CHANNEL,
      status: [0, 1, 2, 3, 4, 5, 6],
      columns: orderListColumns('priceType'),
    },
    {
      label: '当日成交',
      name: 'trade',
      list: 'deals',
      id: 'reverse-deal',
      tableName: '通用回购逆回购-今日成交',
      channel: REPO_CHANNEL,
      status: [],
      columns: dealListColumns(),
    },
    {
      label: '可撤委托',
      name: 'revocable',
      list: 'orders',
      id: 'reverse-revocable',
      tableName: '通用回购逆回购-可撤委托',
      channel: REPO_CHANNEL,
      status: [...CANCELLABLE_STATUSES],
      columns: orderListColumns('priceType', 'error', 'errorId'),
    },
  ]
}
