// Row transactions on their way into a grid. A push burst brings transactions
// of thousands of rows; the grid takes one flush over all of them, redrawing
// and passing over every row it holds, in one task that holds the page for
// hundreds of milliseconds. The queue hands them over in slices of at most
// `ROWS_PER_FLUSH` rows, one slice per task, so the page answers in between.
import type { RowRecord } from './columns'

export interface RowTransaction {
  add?: RowRecord[]
  update?: RowRecord[]
  remove?: RowRecord[]
}

/** One kind of change, in the order the grid applies a transaction's parts: removals, updates, adds. */
type Piece = { kind: 'remove' | 'update' | 'add'; rows: RowRecord[]; run: number }

/** Most rows one flush takes; measured with the push benchmark (its flushes' drawing and passes over every row). */
export const ROWS_PER_FLUSH = 500

export interface TransactionQueueOptions {
  /** Applies the slices as one flush of the grid, in order; an add goes in at the top. */
  hand(slices: RowTransaction[]): void
  /** How long the first transaction waits for others to join it. */
  waitMillis: number
  rowsPerFlush?: number
}

export interface TransactionQueue {
  push(transaction: RowTransaction): void
  /** Hands everything queued over at once, for a reader of all the grid's rows. */
  flush(): void
  /** Forgets everything queued, as the grid is given a whole new list. */
  clear(): void
  /** Forgets what was queued before the current run of the page's code (the list replaced meanwhile). */
  clearEarlier(): void
}

export function createTransactionQueue(options: TransactionQueueOptions): TransactionQueue {
  const limit = options.rowsPerFlush ?? ROWS_PER_FLUSH
  let pieces: Piece[] = []
  let timer: ReturnType<typeof setTimeout> | null = null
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

  function schedule(ms: number): void {
    if (timer === null) timer = setTimeout(step, ms)
  }

  function cancel(): void {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  /** Takes up to `most` rows off the head of the queue; consecutive pieces of one kind become one. */
  function take(most: number): RowTransaction[] {
    const out: RowTransaction[] = []
    let left = most
    let last: RowTransaction | null = null
    let lastKind: Piece['kind'] | null = null
    while (left > 0 && pieces.length > 0) {
      const piece = pieces[0]!
      let part: RowRecord[]
      if (piece.rows.length <= left) {
        part = piece.rows
        pieces.shift()
      } else if (piece.kind === 'add') {
        // Adds go in at the top: the tail goes first, so the head, given
        // later above it, ends in the order of the whole transaction.
        part = piece.rows.slice(piece.rows.length - left)
        piece.rows = piece.rows.slice(0, piece.rows.length - left)
      } else {
        part = piece.rows.slice(0, left)
        piece.rows = piece.rows.slice(left)
      }
      left -= part.length
      if (last && lastKind === piece.kind) {
        // A later add lands above the earlier ones.
        last[piece.kind] = piece.kind === 'add' ? [...part, ...last.add!] : [...last[piece.kind]!, ...part]
      } else {
        last = { [piece.kind]: part }
        lastKind = piece.kind
        out.push(last)
      }
    }
    return out
  }

  function step(): void {
    timer = null
    const slices = take(limit)
    if (pieces.length > 0) schedule(0)
    if (slices.length > 0) options.hand(slices)
  }

  return {
    push(transaction) {
      const stamp = currentRun()
      for (const kind of ['remove', 'update', 'add'] as const) {
        const list = transaction[kind]
        if (!list || list.length === 0) continue
        pieces.push({ kind, rows: list, run: stamp })
      }
      if (pieces.length > 0) schedule(options.waitMillis)
    },
    flush() {
      cancel()
      const slices = take(Infinity)
      if (slices.length > 0) options.hand(slices)
    },
    clear() {
      cancel()
      pieces = []
    },
    clearEarlier() {
      pieces = runOpen ? pieces.filter((p) => p.run === run) : []
      if (pieces.length === 0) cancel()
    },
  }
}
