// The templates of an algorithm batch import: the algorithm's columns and the
// example row, written as CSV or xlsx in a background task named after the
// algorithm.
import type { ParamSchema } from '../../trading/algoSchema'
import { writeCsvTemplate, writeExcelTemplate, type TemplateDeps } from '../batch/templates'
import { templateRows } from './importColumns'
import type { FixedColumn, ImportRow } from '../../trading/importRows'

export interface AlgoTemplate {
  algoName: string
  fixedColumns: readonly FixedColumn[]
  schema: readonly ParamSchema[]
  exampleRows: readonly ImportRow[]
}

const rowsOf = (template: AlgoTemplate) => () => templateRows(template.fixedColumns, template.schema, template.exampleRows)

/** " 下载CSV模版 "; false when the save dialog was cancelled. */
export const downloadAlgoCsvTemplate = (template: AlgoTemplate, deps: TemplateDeps) =>
  writeCsvTemplate(template.algoName, rowsOf(template), '下载CSV', deps)

/** " 下载Excel模版 "; false when the save dialog was cancelled. */
export const downloadAlgoExcelTemplate = (template: AlgoTemplate, deps: TemplateDeps) =>
  writeExcelTemplate(template.algoName, rowsOf(template), '下载Excel', deps)
