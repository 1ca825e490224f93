// Row transactions on their way into a grid, gathered for one flush. The
// grid's own queue of asynchronous transactions outlives a new list: what was
// queued for the old rows is applied onto the new ones (adding rows twice).
// This one forgets it. Handing a burst over in slices of a few hundred rows
// was measured and left out: a flush costs the drawing of the shown rows,
// whatever the number of rows it takes, so slices only added flushes.
import type { RowRecord } from './columns'

export interface RowTransaction {
  add?: RowRecord[]
  update?: RowRecord[]
  remove?: RowRecord[]
}

export interface TransactionQueueOptions {
  /** Applies the transactions as one flush of the grid, in order. */
  hand(transactions: RowTransaction[]): void
  /** How long the first transaction waits for others to join it. */
  waitMillis: number
  /**
   * Runs the flush once the wait is over, so that it can start just after a
   * frame: the rows it writes are then drawn a frame later, in a task of
   * their own, not straight after it as one long hold of the page.
   */
  whenDue?: (flush: () => void) => void
}

export interface TransactionQueue {
  push(transaction: RowTransaction): void
  /** Hands everything queued over now, for a reader of all the grid's rows. */
  flush(): void
  /** Forgets everything queued, as the grid is given a whole new list. */
  clear(): void
  /** Forgets what was queued before the current run of the page's code (the list replaced meanwhile). */
  clearEarlier(): void
}

export function createTransactionQueue(options: TransactionQueueOptions): TransactionQueue {
  let queued: { transaction: RowTransaction; run: number }[] = []
  let timer: ReturnType<typeof setTimeout> | null = null
  // which wait the timer is for: a flush due after it was cancelled does nothing
  let wait = 0
  // Transactions queued in the same run of code as a replacement of the list
  // that follows them belong to the new list; a run ends at the next microtask.
  let run = 0
  let runOpen = false

  function currentRun(): number {
    if (!runOpen) {
      runOpen = true
      queueMicrotask(() => {
        runOpen = false
        run += 1
      })
    }
    return run
  }

  function cancel(): void {
    if (timer !== null) clearTimeout(timer)
    timer = null
    wait += 1
  }

  function flush(): void {
    cancel()
    const transactions = queued.map((q) => q.transaction)
    queued = []
    if (transactions.length > 0) options.hand(transactions)
  }

  return {
    push(transaction) {
      queued.push({ transaction, run: currentRun() })
      if (timer !== null) return
      const mine = ++wait
      // the wait's own flush, unless one came before it (a reader's, or a new list's clear)
      const due = () => mine === wait && flush()
      timer = setTimeout(() => (options.whenDue ? options.whenDue(due) : flush()), options.waitMillis)
    },
    flush,
    clear() {
      cancel()
      queued = []
    },
    clearEarlier() {
      queued = runOpen ? queued.filter((q) => q.run === run) : []
      if (queued.length === 0) cancel()
    },
  }
}
