// The templates of an algorithm batch import: the algorithm's columns and the
// example row, written as CSV or xlsx in a background task named after the
// algorithm.
import { chooseCsvFile, chooseSpreadsheetFile, exportSpreadsheet, writeCsv, type ExportResult } from '../../core/fileExport'
import type { ParamSchema } from '../../trading/algoSchema'
import type { TemplateDeps } from '../batch/templates'
import { templateRows } from './importColumns'
import type { FixedColumn, ImportRow } from '../../trading/importRows'

export interface AlgoTemplate {
  algoName: string
  fixedColumns: readonly FixedColumn[]
  schema: readonly ParamSchema[]
  exampleRows: readonly ImportRow[]
}

function reported(result: ExportResult, deps: TemplateDeps): ExportResult {
  if ('error' in result) deps.showError(result.error)
  return result
}

/** " 下载CSV模版 "; false when the save dialog was cancelled. */
export async function downloadAlgoCsvTemplate(template: AlgoTemplate, deps: TemplateDeps): Promise<boolean> {
  const name = template.algoName
  const filePath = await chooseCsvFile(name, deps.exportPath)
  if (!filePath) return false
  const data = templateRows(template.fixedColumns, template.schema, template.exampleRows)
  deps.addTask(
    async () => reported(await writeCsv({ data, filePath }, (p) => deps.updateProgress(name, p)), deps),
    name,
    '下载CSV',
  )
  return true
}

/** " 下载Excel模版 "; false when the save dialog was cancelled. */
export async function downloadAlgoExcelTemplate(template: AlgoTemplate, deps: TemplateDeps): Promise<boolean> {
  const name = template.algoName
  const filePath = await chooseSpreadsheetFile(name, deps.exportPath)
  if (!filePath) return false
  const data = templateRows(template.fixedColumns, template.schema, template.exampleRows)
  deps.addTask(
    async () => {
      const result = reported(await exportSpreadsheet({ data, filePath }), deps)
      if ('success' in result) deps.updateProgress(name, 100)
      return result
    },
    name,
    '下载Excel',
  )
  return true
}
