// The column definitions of the lists: the grid's own keys plus the two the
// export reads.
import type { CellClassParams, CellStyle, ColDef, ValueFormatterParams } from 'ag-grid-community'
import type { ExportColumn } from '../../core/fileExport'

export type ListColumn<TData = Record<string, unknown>> = ColDef<TData> & {
  field?: string
  exportEnumMap?: ExportColumn['exportEnumMap']
  exportValueFormatter?: ExportColumn['exportValueFormatter']
}

export type { RowRecord } from '../../core/keyedRowModel'

export type { CellClassParams, CellStyle, ValueFormatterParams }

/** A cell whose text its column cuts shows it whole on hover (ids, amounts). */
export const WHOLE_ON_HOVER: Pick<ListColumn, 'tooltip'> = {
  tooltip: (p) => p.valueFormatted ?? (p.value === null || p.value === undefined ? null : String(p.value)),
}
