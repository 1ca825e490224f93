// The transfer log: loading it from every cluster, applying the pushed
// records, its columns and its export rows.
import type { CellClassParams, ValueFormatterParams } from 'ag-grid-community'
import { defineCheckboxFilter } from '../../components/grid/CheckboxFilter'
import type { CheckboxFilterDefinition } from '../../components/grid/checkboxFilters'
import type { ListColumn, RowRecord } from '../../components/grid/columns'
import { enumExportMap, enumText, ERROR_COLOR, formatPrice, formatTimeOfDay } from '../../components/grid/formats'
import { createKeyedRowModel, defaultRowKey, type RowChanges } from '../../components/grid/keyedRowModel'
import { errorCellRenderer } from '../../components/grid/orderColumns'
import type { ClusterResult } from '../../core/linkClient'
import { getDovTransfers } from '../../core/requests'
import {
  sideLogNames,
  transferSourceNames,
  transferStatusColors,
  transferStatusNames,
  type TransferRecord,
} from './transferRules'

export const TRANSFER_LOG_TITLE = '划拨记录'
export const TRANSFER_LOG_NAME = 'Dovrem与主柜划拨记录'
export const TRANSFER_LOG_GRID_ID = 'dov-transfer-log'
/** Subscriber key of the DOV_TRANSFER_PUSH records. */
export const TRANSFER_LOG_SUBSCRIBER = 'dov-transfer-log'
/** The in-window notice of a finished account switch (the session sends it; importing the session here would pull in the login). */
export const ACCOUNT_SWITCHED = 'account-switched'

const isRecord = (value: unknown): value is TransferRecord =>
  !!value && typeof value === 'object' && !Array.isArray(value)

/**
 * The row key of a record: its centre and `id` (each centre numbers its
 * transfers on its own); none for a record without an id.
 */
export function recordKey(record: unknown): string | null {
  if (!isRecord(record) || record.id === '') return null
  return defaultRowKey(record)
}

/**
 * The log out of the answers of every cluster: the `results` of those that
 * answered, in cluster order. Null when none answered, so the caller keeps
 * what it shows.
 */
export function mergeLogAnswers(answers: readonly ClusterResult[]): TransferRecord[] | null {
  const answered = answers.filter((a) => !a.error && a.result !== null && a.result !== undefined)
  if (answered.length === 0) return null
  const rows: TransferRecord[] = []
  for (const answer of [...answered].sort((a, b) => a.cluster - b.cluster)) {
    const results = (answer.result as { results?: unknown }).results
    if (!Array.isArray(results)) continue
    for (const record of results) if (isRecord(record)) rows.push({ ...record, _cluster: answer.cluster })
  }
  return rows
}

/** GET_DOV_TRANSFER to every connected cluster; null when the log could not be read. */
export async function loadTransferLog(): Promise<TransferRecord[] | null> {
  try {
    return mergeLogAnswers(await getDovTransfers())
  } catch {
    return null
  }
}

/**
 * A pushed record replaces the row with its `id` as a whole, or goes on top
 * when there is none; a record without an `id` cannot be placed. Gives the
 * new rows and the changes the grid applies, or null when nothing changed.
 */
export function applyTransferPush(
  rows: readonly TransferRecord[],
  record: unknown,
): { rows: TransferRecord[]; changes: RowChanges<TransferRecord> } | null {
  const model = createKeyedRowModel<TransferRecord>({ getKey: recordKey, merge: (_old, incoming) => ({ ...incoming }) })
  model.setRows(rows)
  const changes = model.applyRecords([record])
  return changes.changed ? { rows: model.getRows(), changes } : null
}

// ---- columns -------------------------------------------------------------------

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
      cellStyle: (p: CellClassParams<RowRecord>) => {
        const color = statusColor(p.value)
        return color ? { color } : null
      },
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
