// The one way every list exports: pick a CSV file, then write it behind the
// window as a background task named after the list.
import { chooseCsvFile, exportCsv, type ExportColumn } from '../../core/fileExport'
import { useBackgroundTasksStore } from '../../stores/backgroundTasks'
import { useSettingStore } from '../../stores/setting'

export const EXPORT_TASK_TYPE = '导出'

export interface ListExportRequest {
  /** The file-name prefix, also the task's name. */
  prefix: string
  columns: ExportColumn[]
  /** Export rows (see `toExportRow`). */
  rows: unknown[]
}

/** Returns false when the user cancelled the file choice. */
export async function exportList({ prefix, columns, rows }: ListExportRequest): Promise<boolean> {
  const setting = useSettingStore()
  const filePath = await chooseCsvFile(prefix, setting.setting.exportPath || undefined)
  if (!filePath) return false
  const tasks = useBackgroundTasksStore()
  tasks.add(
    () => exportCsv({ data: rows, fields: columns, filePath }, (percent) => tasks.updateProgress(prefix, percent)),
    prefix,
    EXPORT_TASK_TYPE,
  )
  return true
}
