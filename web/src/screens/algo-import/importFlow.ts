// Importing an algorithm batch file: read, check the header, map and check
// the rows, then let the server check the codes chunk by chunk. The dialogs
// and the progress line are passed in, so the flow runs without a screen.
import { chunksOf } from '../../trading/cancelOrders'
import { failureText } from '../../core/linkClient'
import type { ParamSchema } from '../../trading/algoSchema'
import type { ImportTable } from '../../core/importFile'
import {
  applyCodeCheck,
  codeQueryOf,
  fieldsByTitle,
  mapImportRow,
  missingHeaders,
  type FixedColumn,
  type ImportRow,
  type RowCheck,
} from '../../trading/importRows'

export interface AlgoImportUi {
  /** An error dialog with a title. */
  error(title: string, text: string): void
  /** A warning dialog with a title. */
  warning(title: string, text: string): void
  progress(text: string, percent: number): void
}

export interface AlgoImportDeps {
  read(path: string): Promise<ImportTable>
  queryCodes(queryList: ReturnType<typeof codeQueryOf>[]): Promise<unknown>
  maxBatchCount: number
  /** The dialog's running row id. */
  nextId(): number
}

export interface AlgoImportSetup {
  fixedColumns: readonly FixedColumn[]
  schema: readonly ParamSchema[]
  defaultRow: ImportRow
  validateRow: RowCheck
}

export const IMPORT_FAILED = '导入失败'

/** The checked rows of a file; null when the import stopped (and was reported). */
export async function importAlgoFile(
  path: string,
  setup: AlgoImportSetup,
  deps: AlgoImportDeps,
  ui: AlgoImportUi,
): Promise<ImportRow[] | null> {
  try {
    ui.progress('正在读取文件...', 5)
    const table = await deps.read(path)
    if (table.rows.length === 0) {
      ui.warning('温馨提示', '没有可导入的数据')
      return null
    }
    ui.progress('正在校验文件格式...', 20)
    const missing = missingHeaders(table.columns, setup.fixedColumns, setup.schema)
    if (missing.length > 0) {
      ui.error('错误提示', `文件格式错误，表头缺失：${missing.join('、')}`)
      return null
    }
    ui.progress('正在映射并校验导入数据...', 30)
    const byTitle = fieldsByTitle(setup.fixedColumns, setup.schema)
    const rows = table.rows.map((values) => mapImportRow(table, values, deps.nextId(), setup, byTitle))
    ui.progress('正在校验证券代码...', 35)
    const chunks = chunksOf(rows, deps.maxBatchCount)
    for (let done = 0; done < chunks.length; ) {
      const chunk = chunks[done]!
      applyCodeCheck(chunk, await deps.queryCodes(chunk.map(codeQueryOf)))
      done += 1
      ui.progress(`正在校验证券代码（${done}/${chunks.length}）...`, 35 + Math.round((done / chunks.length) * 60))
    }
    ui.progress('导入完成', 100)
    return rows
  } catch (error) {
    ui.error(IMPORT_FAILED, failureText(error))
    return null
  }
}
