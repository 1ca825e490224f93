// Store "dovTransfer": the transfer form, its busy flag and the transfer log
// of the day, which the pushed log records keep current.
import { defineStore } from 'pinia'
import type { RowChanges } from '../core/keyedRowModel'
import { applyTransferPush, loadTransferLog } from '../trading/transferLog'
import { emptyTransferForm, type TransferRecord } from '../trading/transferRules'

// Pushes that arrive while the log is being read are newer than what the read
// may answer; they are applied again on top of the rows it gives.
let pushedDuringLoad: unknown[] | null = null

export const useDovTransferStore = defineStore('dovTransfer', {
  state: () => ({
    form: emptyTransferForm(),
    loading: false,
    logs: [] as TransferRecord[],
    logLoading: false,
  }),
  actions: {
    clearForm() {
      this.form = emptyTransferForm()
    },
    setLoading(busy: boolean) {
      this.loading = busy
    },
    /** Reads the log of every cluster; a failed read keeps the rows shown. True when the rows were replaced. */
    async loadLogs(): Promise<boolean> {
      this.logLoading = true
      const pushed: unknown[] = []
      pushedDuringLoad = pushed
      try {
        let rows = await loadTransferLog()
        if (rows === null) return false
        for (const record of pushed) rows = applyTransferPush(rows, record)?.rows ?? rows
        this.logs = rows
        return true
      } finally {
        if (pushedDuringLoad === pushed) pushedDuringLoad = null
        this.logLoading = false
      }
    },
    /** Applies one pushed record; the changes (none when nothing changed) are for the grid. */
    applyLogPush(record: unknown): RowChanges<TransferRecord> | null {
      pushedDuringLoad?.push(record)
      const applied = applyTransferPush(this.logs, record)
      if (!applied) return null
      this.logs = applied.rows
      return applied.changes
    },
  },
})
