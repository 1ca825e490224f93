// The batch-order templates: the six column names and one example row,
// written as CSV or xlsx in a background task.
import { chooseCsvFile, chooseSpreadsheetFile, exportSpreadsheet, writeCsv, type ExportResult } from '../../core/fileExport'
import { templateRow } from '../../trading/batchRows'

export const TEMPLATE_NAME = '普通交易下单模版'

export interface TemplateDeps {
  exportPath: string
  addTask(task: () => Promise<unknown>, name: string, type: string): void
  updateProgress(name: string, percent: number): void
  showError(text: string): void
}

function reported(result: ExportResult, deps: TemplateDeps): ExportResult {
  if ('error' in result) deps.showError(result.error)
  return result
}

/** " 下载CSV模版 "; false when the save dialog was cancelled. */
export async function downloadCsvTemplate(deps: TemplateDeps): Promise<boolean> {
  const filePath = await chooseCsvFile(TEMPLATE_NAME, deps.exportPath)
  if (!filePath) return false
  deps.addTask(
    async () =>
      reported(
        await writeCsv({ data: [templateRow()], filePath }, (p) => deps.updateProgress(TEMPLATE_NAME, p)),
        deps,
      ),
    TEMPLATE_NAME,
    '导出CSV',
  )
  return true
}

/** " 下载Excel模版 "; false when the save dialog was cancelled. */
export async function downloadExcelTemplate(deps: TemplateDeps): Promise<boolean> {
  const filePath = await chooseSpreadsheetFile(TEMPLATE_NAME, deps.exportPath)
  if (!filePath) return false
  deps.addTask(
    async () => {
      const result = reported(await exportSpreadsheet({ data: [templateRow()], filePath }), deps)
      if ('success' in result) deps.updateProgress(TEMPLATE_NAME, 100)
      return result
    },
    TEMPLATE_NAME,
    '导出Excel',
  )
  return true
}
