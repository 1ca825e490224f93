// The transfer log: loading it from every cluster and applying the pushed
// records.
import { createKeyedRowModel, type RowChanges } from '../core/keyedRowModel'
import type { ClusterResult } from '../core/linkClient'
import { getDovTransfers } from './requests'
import type { TransferRecord } from './transferRules'

/** Subscriber key of the DOV_TRANSFER_PUSH records. */
export const TRANSFER_LOG_SUBSCRIBER = 'dov-transfer-log'
/** The in-window notice of a finished account switch (the session sends it; importing the session here would pull in the login). */
export const ACCOUNT_SWITCHED = 'account-switched'

const isRecord = (value: unknown): value is TransferRecord =>
  !!value && typeof value === 'object' && !Array.isArray(value)

/** The row key of a record: its `id` as text; none for a record without one. */
export function recordKey(record: unknown): string | null {
  if (!isRecord(record)) return null
  const id = record.id
  return id === null || id === undefined || id === '' ? null : String(id)
}

/**
 * The log out of the answers of every cluster: the `results` of those that
 * answered, in cluster order. Null when none answered, so the caller keeps
 * what it shows.
 */
export function mergeLogAnswers(answers: readonly ClusterResult[]): TransferRecord[] | null {
  const answered = answers.filter((a) => !a.error && a.result !== null && a.result !== undefined)
  if (answered.length === 0) return null
  const rows: TransferRecord[] = []
  for (const answer of [...answered].sort((a, b) => a.cluster - b.cluster)) {
    const results = (answer.result as { results?: unknown }).results
    if (!Array.isArray(results)) continue
    for (const record of results) if (isRecord(record)) rows.push({ ...record })
  }
  return rows
}

/** GET_DOV_TRANSFER to every connected cluster; null when the log could not be read. */
export async function loadTransferLog(): Promise<TransferRecord[] | null> {
  try {
    return mergeLogAnswers(await getDovTransfers())
  } catch {
    return null
  }
}

/**
 * A pushed record replaces the row with its `id` as a whole, or goes on top
 * when there is none; a record without an `id` cannot be placed. Gives the
 * new rows and the changes the grid applies, or null when nothing changed.
 */
export function applyTransferPush(
  rows: readonly TransferRecord[],
  record: unknown,
): { rows: TransferRecord[]; changes: RowChanges<TransferRecord> } | null {
  const model = createKeyedRowModel<TransferRecord>({ getKey: recordKey, merge: (_old, incoming) => ({ ...incoming }) })
  model.setRows(rows)
  const changes = model.applyRecords([record])
  return changes.changed ? { rows: model.getRows(), changes } : null
}

// ---- columns -------------------------------------------------------------------
