// Importing a batch-order file: the import steps with the batch rows, then
// each valid row checked against its security's trading rules.
import { failureText } from '../../core/linkClient'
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
import { cellText } from '../../trading/importRules'
import type { SecurityRules } from '../../trading/orderRules'
import { runImport, type ImportFileDeps } from './importRun'

export interface ImportUi {
  /** The dialog "错误提示" with one text. */
  alert(title: string, text: string): void
  showError(text: string): void
  progress(text: string, percent: number): void
}

export interface ImportDeps extends ImportFileDeps<CodeQuery> {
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
export function importBatchFile(
  path: string,
  deps: ImportDeps,
  ui: ImportUi,
): Promise<{ rows: BatchRow[]; notes: string[] } | null> {
  return runImport<BatchRow, CodeQuery>(
    path,
    {
      missing: missingColumns,
      map: mapRow,
      code: (row) => row.code,
      query: (row) => ({ id: row.id, code: row.code, market: cellText(row.market) }),
      applyReply: applyCodeReply,
      after: async (rows) => {
        ui.progress('正在校验证券交易规则...', 96)
        await checkSecurityRules(rows, deps)
      },
    },
    deps,
    {
      progress: (text, percent) => ui.progress(text, percent),
      failed: (text) => ui.showError(text),
      empty: () => ui.alert('错误提示', '没有可以导入的数据'),
      missing: (text) => ui.alert('错误提示', text),
    },
  )
}
