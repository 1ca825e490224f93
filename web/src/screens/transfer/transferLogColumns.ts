// The transfer log's columns, filters and export names.
import type { CellClassParams, ValueFormatterParams } from 'ag-grid-community'
import { defineCheckboxFilter } from '../../components/grid/CheckboxFilter'
import type { CheckboxFilterDefinition } from '../../components/grid/checkboxFilters'
import type { ListColumn, RowRecord } from '../../components/grid/columns'
import { colourStyle, enumExportMap, enumText, ERROR_COLOR, formatPrice, formatTimeOfDay } from '../../components/grid/formats'
import { errorCellRenderer } from '../../components/grid/orderColumns'
import { sideLogNames, transferSourceNames, transferStatusColors, transferStatusNames } from '../../trading/transferRules'

export const TRANSFER_LOG_TITLE = '划拨记录'
export const TRANSFER_LOG_NAME = 'Dovrem与主柜划拨记录'
export const TRANSFER_LOG_GRID_ID = 'dov-transfer-log'

type Params = { value?: unknown }

/** Check-box filters of the direction and status columns, all boxes ticked at first. */
export const TRANSFER_SIDE_FILTER: CheckboxFilterDefinition = {
  name: 'transfer-side-filter',
  field: 'side',
  options: [
    { label: sideLogNames[1]!, value: 1 },
    { label: sideLogNames[2]!, value: 2 },
  ],
  minWidth: 100,
}

export const TRANSFER_STATUS_FILTER: CheckboxFilterDefinition = {
  name: 'transfer-status-filter',
  field: 'status',
  options: [0, 1, 2, 3].map((value) => ({ label: transferStatusNames[value]!, value })),
  minWidth: 60,
}

export const TransferSideFilter = defineCheckboxFilter(TRANSFER_SIDE_FILTER)
export const TransferStatusFilter = defineCheckboxFilter(TRANSFER_STATUS_FILTER)

export function statusColor(value: unknown): string | undefined {
  if (value === null || value === undefined || value === '') return undefined
  return transferStatusColors[Number(value)]
}

/**
 * Newest first by end time; a transfer without one is still running and
 * counts as newer than every finished one, so it shows at the top.
 */
export function compareResultTimes(a: unknown, b: unknown): number {
  const time = (v: unknown) => {
    const n = v === null || v === undefined || v === '' ? NaN : Number(v)
    return n > 0 ? n : Infinity
  }
  const x = time(a)
  const y = time(b)
  return x === y ? 0 : x < y ? -1 : 1
}

const errorStyle = () => ({ color: ERROR_COLOR })

export function transferLogColumns(): ListColumn<RowRecord>[] {
  return [
    { field: 'bizNo', headerName: '流水号', width: 180, pinned: 'left', lockPinned: true },
    {
      field: 'side',
      headerName: '划拨方向',
      width: 150,
      sortable: false,
      filter: TransferSideFilter,
      valueFormatter: (p: ValueFormatterParams<RowRecord>) => enumText(sideLogNames, p.value),
      exportEnumMap: enumExportMap(sideLogNames),
    },
    {
      field: 'amount',
      headerName: '划拨金额',
      width: 130,
      headerClass: 'ag-right-aligned-header',
      cellClass: 'ag-right-aligned-cell',
      valueFormatter: (p: Params) => formatPrice(p.value),
    },
    {
      field: 'status',
      headerName: '状态',
      width: 120,
      sortable: false,
      filter: TransferStatusFilter,
      valueFormatter: (p: ValueFormatterParams<RowRecord>) => enumText(transferStatusNames, p.value),
      cellStyle: (p: CellClassParams<RowRecord>) => colourStyle(statusColor(p.value)),
      exportEnumMap: enumExportMap(transferStatusNames),
    },
    {
      field: 'source',
      headerName: '划拨来源',
      width: 120,
      sortable: false,
      valueFormatter: (p: ValueFormatterParams<RowRecord>) => enumText(transferSourceNames, p.value),
      exportEnumMap: enumExportMap(transferSourceNames),
    },
    { field: 'requestTime', headerName: '发起时间', width: 120, valueFormatter: (p: Params) => formatTimeOfDay(p.value) },
    {
      field: 'resultTime',
      headerName: '结束时间',
      width: 150,
      sort: 'desc',
      comparator: compareResultTimes,
      valueFormatter: (p: Params) => formatTimeOfDay(p.value),
    },
    { field: 'errorId', headerName: '错误ID', width: 120, cellStyle: errorStyle },
    {
      field: 'error',
      headerName: '错误信息',
      width: 200,
      cellStyle: errorStyle,
      // The full text as the hover hint.
      cellRenderer: errorCellRenderer,
    },
  ]
}
