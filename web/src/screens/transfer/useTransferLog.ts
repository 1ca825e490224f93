// The transfer log's life on the screen: loaded when the screen is created,
// kept current by DOV_TRANSFER_PUSH, reloaded on refresh and after an
// account switch, and exported through the background queue.
import type { RowChanges } from '../../core/keyedRowModel'
import { exportList } from '../../components/grid/listExport'
import type { ExportColumn } from '../../core/fileExport'
import { linkClient } from '../../core/linkClient'
import { pageBus } from '../../core/pageBus'
import { ACCOUNT_SWITCHED } from '../../trading/transferLog'
import { CommandCode } from '../../core/protocol'
import { useDovTransferStore } from '../../stores/dovTransfer'
import { TRANSFER_LOG_SUBSCRIBER } from '../../trading/transferLog'
import { TRANSFER_LOG_NAME } from './transferLogColumns'
import type { TransferRecord } from '../../trading/transferRules'

export interface TransferLogOptions {
  /** Hands a pushed change on to the grid, which then touches only that row. */
  onChange?(changes: RowChanges<TransferRecord>): void
  /** The rows to show as a whole: after each full load, and emptied by an account switch. */
  onLoaded?(rows: TransferRecord[]): void
}

// The subscriber key is one per window: a screen instance on its way out (an
// account switch rebuilds the screens) must not drop its successor's listener.
let subscribedBy: object | null = null

export function useTransferLog(options: TransferLogOptions = {}) {
  const store = useDovTransferStore()

  function onPush(record: unknown): void {
    const changes = store.applyLogPush(record)
    if (changes) options.onChange?.(changes)
  }

  const owner = {}

  function subscribe(): void {
    subscribedBy = owner
    linkClient.on(CommandCode.DOV_TRANSFER_PUSH, TRANSFER_LOG_SUBSCRIBER, onPush)
  }

  async function reload(): Promise<boolean> {
    const replaced = await store.loadLogs()
    if (replaced) options.onLoaded?.(store.logs)
    return replaced
  }

  // An account switch closes every connection (and with them the
  // subscriptions) and resets the stores: listen again and read the new log.
  function onAccountSwitched(): void {
    // The old account's rows go even when the new log cannot be read.
    options.onLoaded?.(store.logs)
    // A screen built afresh for the new account has listened already.
    if (subscribedBy === null || subscribedBy === owner) subscribe()
    void reload()
  }

  function start(): Promise<boolean> {
    subscribe()
    pageBus.on(ACCOUNT_SWITCHED, onAccountSwitched)
    return reload()
  }

  function stop(): void {
    if (subscribedBy === owner) {
      subscribedBy = null
      linkClient.off(CommandCode.DOV_TRANSFER_PUSH, TRANSFER_LOG_SUBSCRIBER)
    }
    pageBus.off(ACCOUNT_SWITCHED, onAccountSwitched)
  }

  /** The list export of the grid's export columns and rows, under the log's name. */
  function exportLog(columns: ExportColumn[], rows: Record<string, unknown>[]): Promise<boolean> {
    return exportList({ prefix: TRANSFER_LOG_NAME, columns, rows })
  }

  return { start, stop, reload, exportLog, onPush }
}
