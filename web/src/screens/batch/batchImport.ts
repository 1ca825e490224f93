// Importing a batch-order file: read, check the header, map and check the
// rows, then let the server check the codes chunk by chunk. The dialogs and
// the progress line are passed in, so the flow runs without a screen.
import { failureText } from '../../core/linkClient'
import { chunksOf } from '../../trading/cancelOrders'
import {
  applyCodeReply,
  mapRow,
  missingColumns,
  type BatchRow,
  type CodeQuery,
} from '../../trading/batchRows'
import type { ImportTable } from '../../core/importFile'

export interface ImportUi {
  /** The dialog "错误提示" with one text. */
  alert(title: string, text: string): void
  showError(text: string): void
  progress(text: string, percent: number): void
}

export interface ImportDeps {
  read(path: string): Promise<ImportTable>
  queryCodes(queryList: CodeQuery[]): Promise<unknown>
  maxBatchCount: number
  /** The dialog's running row id. */
  nextId(): number
}

/** The checked rows of a file; null when the import stopped (and was reported). */
export async function importBatchFile(path: string, deps: ImportDeps, ui: ImportUi): Promise<BatchRow[] | null> {
  ui.progress('正在读取文件...', 5)
  let table: ImportTable
  try {
    table = await deps.read(path)
  } catch (error) {
    ui.showError(failureText(error))
    return null
  }
  if (table.rows.length === 0) {
    ui.alert('错误提示', '没有可以导入的数据')
    return null
  }
  ui.progress('正在校验文件格式...', 20)
  const missing = missingColumns(table.columns)
  if (missing.length > 0) {
    ui.alert('错误提示', `文件格式错误，表头缺失：${missing.join('、')}`)
    return null
  }
  try {
    ui.progress('正在映射并校验导入数据...', 30)
    const rows = table.rows.map((values) => mapRow(table, values, deps.nextId()))
    ui.progress('正在校验证券代码...', 35)
    const chunks = chunksOf(rows, deps.maxBatchCount)
    for (let done = 0; done < chunks.length; ) {
      const chunk = chunks[done]!
      const reply = await deps.queryCodes(chunk.map((r) => ({ id: r.id, code: r.code, market: r.market })))
      applyCodeReply(chunk, reply)
      done += 1
      ui.progress(`正在校验证券代码（${done}/${chunks.length}）...`, 35 + Math.round((done / chunks.length) * 60))
    }
    ui.progress('导入完成', 100)
    return rows
  } catch (error) {
    ui.showError(failureText(error))
    return null
  }
}
