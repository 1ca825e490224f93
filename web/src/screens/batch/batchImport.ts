// Importing a batch-order file: read, check the header, map and check the
// rows, then let the server check the codes chunk by chunk. The dialogs and
// the progress line are passed in, so the flow runs without a screen.
import { failureText } from '../../core/linkClient'
import { chunksOf } from '../../trading/cancelOrders'
import {
  applyCodeReply,
  isValidRow,
  mapRow,
  missingColumns,
  securityRuleErrors,
  appendError,
  ERROR_SEPARATOR,
  type BatchRow,
  type CodeQuery,
} from '../../trading/batchRows'
import type { ImportTable } from '../../core/importFile'
import { cellText, codeError } from '../../trading/importRules'
import type { SecurityRules } from '../../trading/orderRules'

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
  /** The trading rules of one security; null when the server knows none with this code and market. */
  lookup(code: string, market: number): Promise<SecurityRules | null>
}

export const SECURITY_LOOKUP_FAILED = '证券信息查询失败：'

/** How many security look-ups run at once. */
const LOOKUPS_AT_ONCE = 8

/** Checks the rows still valid against their securities' rules, one look-up per security. */
async function checkSecurityRules(rows: BatchRow[], deps: ImportDeps): Promise<void> {
  const bySecurity = new Map<string, BatchRow[]>()
  for (const row of rows.filter(isValidRow)) {
    const key = `${Number(row.market)}:${row.code}`
    bySecurity.set(key, [...(bySecurity.get(key) ?? []), row])
  }
  const groups = [...bySecurity.values()]
  for (let at = 0; at < groups.length; at += LOOKUPS_AT_ONCE) {
    const slice = groups.slice(at, at + LOOKUPS_AT_ONCE)
    // A failed look-up fails the rows of its security only; the others stand.
    const checks = await Promise.all(
      slice.map((g) =>
        deps.lookup(g[0]!.code, Number(g[0]!.market)).then(
          (info) => (row: BatchRow) => securityRuleErrors(row, info).join(ERROR_SEPARATOR),
          (error) => () => `${SECURITY_LOOKUP_FAILED}${failureText(error)}`,
        ),
      ),
    )
    slice.forEach((group, i) => {
      for (const row of group) appendError(row, checks[i]!(row))
    })
  }
}

/** The checked rows of a file with the notes on reading it; null when the import stopped (and was reported). */
export async function importBatchFile(
  path: string,
  deps: ImportDeps,
  ui: ImportUi,
): Promise<{ rows: BatchRow[]; notes: string[] } | null> {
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
    const rows = table.rows.map((values, i) => mapRow(table, values, deps.nextId(), table.problems?.[i]))
    ui.progress('正在校验证券代码...', 35)
    // A code that is not even well formed is reported already; the server is not asked about it.
    const chunks = chunksOf(rows.filter((row) => !codeError(row.code)), deps.maxBatchCount)
    for (let done = 0; done < chunks.length; ) {
      const chunk = chunks[done]!
      const reply = await deps.queryCodes(chunk.map((r) => ({ id: r.id, code: r.code, market: cellText(r.market) })))
      applyCodeReply(chunk, reply)
      done += 1
      ui.progress(`正在校验证券代码（${done}/${chunks.length}）...`, 35 + Math.round((done / chunks.length) * 60))
    }
    ui.progress('正在校验证券交易规则...', 96)
    await checkSecurityRules(rows, deps)
    ui.progress('导入完成', 100)
    return { rows, notes: table.notes ?? [] }
  } catch (error) {
    ui.showError(failureText(error))
    return null
  }
}
