// The steps of every import file: read, check the header, map and check the
// rows, then let the server check the codes chunk by chunk. What differs
// between the imports (the columns, the row mapping, the reply, the dialogs)
// is passed in, so the flow runs without a screen.
import { failureText } from '../../core/linkClient'
import type { ImportTable } from '../../core/importFile'
import { chunksOf } from '../../trading/cancelOrders'
import { codeError } from '../../trading/importRules'

/** What the dialogs need for any import. */
export interface ImportFileDeps<Q> {
  read(path: string): Promise<ImportTable>
  queryCodes(queryList: Q[]): Promise<unknown>
  maxBatchCount: number
  /** The dialog's running row id. */
  nextId(): number
}

export interface ImportSteps<R, Q> {
  /** The column names the file lacks. */
  missing(columns: readonly string[]): string[]
  /** A checked row from one line; `problem` is what reading the line found wrong. */
  map(table: ImportTable, values: readonly string[], id: number, problem: string | undefined): R
  code(row: R): unknown
  query(row: R): Q
  /** Applies one code-check reply to its chunk of rows. */
  applyReply(chunk: R[], reply: unknown): void
  /** Checks that follow the server's code check. */
  after?(rows: R[]): Promise<void>
}

export interface ImportReport {
  progress(text: string, percent: number): void
  /** Reading or checking failed; the text says why. */
  failed(text: string): void
  /** The file holds no rows. */
  empty(): void
  missing(text: string): void
}

/** The checked rows of a file with the notes on reading it; null when the import stopped (and was reported). */
export async function runImport<R, Q>(
  path: string,
  steps: ImportSteps<R, Q>,
  deps: ImportFileDeps<Q>,
  report: ImportReport,
): Promise<{ rows: R[]; notes: string[] } | null> {
  try {
    report.progress('正在读取文件...', 5)
    const table = await deps.read(path)
    if (table.rows.length === 0) {
      report.empty()
      return null
    }
    report.progress('正在校验文件格式...', 20)
    const missing = steps.missing(table.columns)
    if (missing.length > 0) {
      report.missing(`文件格式错误，表头缺失：${missing.join('、')}`)
      return null
    }
    report.progress('正在映射并校验导入数据...', 30)
    const rows = table.rows.map((values, i) => steps.map(table, values, deps.nextId(), table.problems?.[i]))
    report.progress('正在校验证券代码...', 35)
    // A code that is not even well formed is reported already; the server is not asked about it.
    const chunks = chunksOf(rows.filter((row) => !codeError(steps.code(row))), deps.maxBatchCount)
    for (let done = 0; done < chunks.length; ) {
      const chunk = chunks[done]!
      steps.applyReply(chunk, await deps.queryCodes(chunk.map(steps.query)))
      done += 1
      report.progress(`正在校验证券代码（${done}/${chunks.length}）...`, 35 + Math.round((done / chunks.length) * 60))
    }
    await steps.after?.(rows)
    report.progress('导入完成', 100)
    return { rows, notes: table.notes ?? [] }
  } catch (error) {
    report.failed(failureText(error))
    return null
  }
}
