// The batch-order templates: the six column names and one example row,
// written as CSV or xlsx in a background task; the algorithm imports write
// theirs the same way.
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

type TemplateRows = () => Record<string, unknown>[]

/** Writes a template as CSV in a background task named `name`; false when the save dialog was cancelled. */
export async function writeCsvTemplate(name: string, rows: TemplateRows, taskType: string, deps: TemplateDeps): Promise<boolean> {
  const filePath = await chooseCsvFile(name, deps.exportPath)
  if (!filePath) return false
  const data = rows()
  deps.addTask(
    async () => reported(await writeCsv({ data, filePath }, (p) => deps.updateProgress(name, p)), deps),
    name,
    taskType,
  )
  return true
}

/** Writes a template as xlsx in a background task named `name`; false when the save dialog was cancelled. */
export async function writeExcelTemplate(name: string, rows: TemplateRows, taskType: string, deps: TemplateDeps): Promise<boolean> {
  const filePath = await chooseSpreadsheetFile(name, deps.exportPath)
  if (!filePath) return false
  const data = rows()
  deps.addTask(
    async () => {
      const result = reported(await exportSpreadsheet({ data, filePath }), deps)
      if ('success' in result) deps.updateProgress(name, 100)
      return result
    },
    name,
    taskType,
  )
  return true
}

/** " 下载CSV模版 "; false when the save dialog was cancelled. */
export const downloadCsvTemplate = (deps: TemplateDeps) => writeCsvTemplate(TEMPLATE_NAME, () => [templateRow()], '导出CSV', deps)

/** " 下载Excel模版 "; false when the save dialog was cancelled. */
export const downloadExcelTemplate = (deps: TemplateDeps) =>
  writeExcelTemplate(TEMPLATE_NAME, () => [templateRow()], '导出Excel', deps)
