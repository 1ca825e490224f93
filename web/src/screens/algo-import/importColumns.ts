// The preview's columns and the templates of an algorithm batch import: the
// fixed columns followed by one column per parameter of the chosen algorithm.
import type { ValueFormatterParams, ValueGetterParams } from 'ag-grid-community'
import type { ListColumn, RowRecord } from '../../components/grid/columns'
import { ERROR_COLOR } from '../../components/grid/formats'
import { errorCellRenderer } from '../../components/grid/orderColumns'
import { marketLabels } from '../../trading/constants'
import type { ParamSchema } from '../../trading/algoSchema'
import { labelText, rawText as text } from '../../trading/importRules'
import {
  ERROR_FIELD,
  NAME_FIELD,
  getField,
  matchesOption,
  setField,
  type FixedColumn,
  type ImportRow,
} from '../../trading/importRows'

export const PREVIEW_GRID_ID = 'algo-batch-order'

/** The market's name, or the value as read. */
export const marketCell = (value: unknown) => labelText(marketLabels, value)

/** 是 for true, 否 for false, or the value as read. */
export function frozenCell(value: unknown): string {
  if (value === true) return '是'
  if (value === false) return '否'
  return text(value)
}

/** A parameter value as its option label, unchanged when no option matches. */
export function optionCell(entry: ParamSchema, value: unknown): string {
  const options = Array.isArray(entry.options) ? entry.options : []
  const option = options.find((o) => o && matchesOption(o.value, value))
  return option ? text(option.label) : text(value)
}

// Read through own fields only, and so that a dotted parameter name is not taken for a path.
const ownValue = (field: string) => (p: ValueGetterParams<RowRecord>) => (p.data ? getField(p.data, field) : undefined)

const PREVIEW: Record<string, Partial<ListColumn>> = {
  code: { width: 120, minWidth: 120 },
  name: { width: 120, minWidth: 120 },
  market: { width: 100, minWidth: 100, valueFormatter: (p: ValueFormatterParams<RowRecord>) => marketCell(p.value) },
  quantity: { width: 120, minWidth: 120 },
  amount: { width: 120, minWidth: 120 },
  frozenPosition: { width: 120, minWidth: 120, valueFormatter: (p: ValueFormatterParams<RowRecord>) => frozenCell(p.value) },
  startTime: { width: 150, minWidth: 150 },
  endTime: { width: 150, minWidth: 150 },
  error: { pinned: 'right', width: 200, minWidth: 150, cellStyle: { color: ERROR_COLOR }, cellRenderer: errorCellRenderer },
}

/** The preview columns: the fixed ones, then the parameters'. */
export function previewColumns(fixedColumns: readonly FixedColumn[], schema: readonly ParamSchema[]): ListColumn[] {
  const fixed: ListColumn[] = fixedColumns.map((c) => ({
    field: c.field,
    colId: c.field,
    headerName: c.title,
    sortable: false,
    valueGetter: ownValue(c.field),
    ...(PREVIEW[c.field] ?? { width: 120, minWidth: 120 }),
  }))
  const params: ListColumn[] = schema.map((entry) => {
    const column: ListColumn = {
      field: entry.name,
      colId: entry.name,
      headerName: String(entry.displayName),
      sortable: false,
      lockPinned: true,
      width: 120,
      minWidth: 100,
      valueGetter: ownValue(entry.name),
    }
    if (Array.isArray(entry.options) && entry.options.length > 0) {
      column.valueFormatter = (p: ValueFormatterParams<RowRecord>) => optionCell(entry, p.value)
    }
    if (entry.note) column.headerTooltip = String(entry.note)
    return column
  })
  return [...fixed, ...params]
}

/** The preview-only column with what became of a sent row. */
export const OUTCOME_FIELD = '__outcome'

export const outcomeColumn: ListColumn = {
  colId: OUTCOME_FIELD,
  headerName: '下单结果',
  sortable: false,
  width: 160,
  minWidth: 120,
  valueGetter: (p: ValueGetterParams<RowRecord>) => (p.data ? getField(p.data, OUTCOME_FIELD) : undefined),
  cellRenderer: errorCellRenderer,
}

/** A copy of a row with its outcome text for the preview; the row itself stays as imported. */
export function withOutcome(row: ImportRow, outcome: string): ImportRow {
  const copy: ImportRow = {}
  for (const field of Object.keys(row)) setField(copy, field, row[field])
  setField(copy, OUTCOME_FIELD, outcome)
  return copy
}

// ---- templates ----------------------------------------------------------------------

/** The template's columns: fixed and parameter columns without 证券名称 and 备注. */
export function templateColumns(
  fixedColumns: readonly FixedColumn[],
  schema: readonly ParamSchema[],
): { field: string; title: string }[] {
  return [
    ...fixedColumns.filter((c) => c.field !== NAME_FIELD && c.field !== ERROR_FIELD),
    ...schema.map((p) => ({ field: p.name, title: String(p.displayName) })),
  ]
}

/** The example rows keyed by column title; parameters stay empty unless a row gives them. */
export function templateRows(
  fixedColumns: readonly FixedColumn[],
  schema: readonly ParamSchema[],
  exampleRows: readonly ImportRow[],
): Record<string, unknown>[] {
  const columns = templateColumns(fixedColumns, schema)
  return exampleRows.map((example) => {
    const row: Record<string, unknown> = {}
    for (const c of columns) {
      const value = getField(example, c.field)
      setField(row, c.title, value === undefined || value === null ? '' : value)
    }
    return row
  })
}
