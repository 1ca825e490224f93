// Importing an algorithm batch file: the import steps with the chosen
// algorithm's columns, once its parameters can stand beside the fixed ones.
import type { ParamSchema } from '../../trading/algoSchema'
import {
  applyCodeCheck,
  codeQueryOf,
  collisionText,
  paramCollisions,
  fieldsByTitle,
  getField,
  mapImportRow,
  missingHeaders,
  type FixedColumn,
  type ImportRow,
  type RowCheck,
} from '../../trading/importRows'
import { runImport, type ImportFileDeps } from '../batch/importRun'

export interface AlgoImportUi {
  /** An error dialog with a title. */
  error(title: string, text: string): void
  /** A warning dialog with a title. */
  warning(title: string, text: string): void
  progress(text: string, percent: number): void
}

export type AlgoImportDeps = ImportFileDeps<ReturnType<typeof codeQueryOf>>

export interface AlgoImportSetup {
  fixedColumns: readonly FixedColumn[]
  schema: readonly ParamSchema[]
  defaultRow: ImportRow
  validateRow: RowCheck
}

export const IMPORT_FAILED = '导入失败'

/** The checked rows of a file with the notes on reading it; null when the import stopped (and was reported). */
export async function importAlgoFile(
  path: string,
  setup: AlgoImportSetup,
  deps: AlgoImportDeps,
  ui: AlgoImportUi,
): Promise<{ rows: ImportRow[]; notes: string[] } | null> {
  const clashes = paramCollisions(setup.fixedColumns, setup.schema)
  if (clashes.length > 0) {
    ui.error(IMPORT_FAILED, collisionText(clashes))
    return null
  }
  const byTitle = fieldsByTitle(setup.fixedColumns, setup.schema)
  return runImport(
    path,
    {
      missing: (columns) => missingHeaders(columns, setup.fixedColumns, setup.schema),
      map: (table, values, id, problem) => mapImportRow(table, values, id, setup, byTitle, problem),
      code: (row) => getField(row, 'code'),
      query: codeQueryOf,
      applyReply: applyCodeCheck,
    },
    deps,
    {
      progress: (text, percent) => ui.progress(text, percent),
      failed: (text) => ui.error(IMPORT_FAILED, text),
      empty: () => ui.warning('温馨提示', '没有可导入的数据'),
      missing: (text) => ui.error('错误提示', text),
    },
  )
}
