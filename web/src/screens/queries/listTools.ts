// What the position, order and deal lists share besides the grid: the rows of
// the statistics dialog and the export of a list.
import type { ListColumn, RowRecord } from '../../components/grid/columns'
import { exportList } from '../../components/grid/listExport'
import { computeStatistics } from '../../components/grid/statistics'
import type { ExportColumn } from '../../core/fileExport'
import { failureText } from '../../core/linkClient'

export interface StatisticsLine {
  label: string
  /** Null for a sum that is not a number (shown as "--"). */
  value: number | null
}

export function statisticsLines(columns: readonly ListColumn[], rows: readonly RowRecord[]): StatisticsLine[] {
  return computeStatistics(columns, rows).map(({ label, value }) => ({ label, value: Number.isFinite(value) ? value : null }))
}

/** Exports the rows; a failure to choose or start the file is shown, a cancelled choice is not. */
export async function exportRows(
  prefix: string,
  columns: ExportColumn[],
  rows: unknown[],
  showError: (text: string) => void,
): Promise<void> {
  try {
    await exportList({ prefix, columns, rows })
  } catch (error) {
    showError(failureText(error))
  }
}
