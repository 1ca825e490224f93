import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createTransactionQueue, type RowTransaction } from '../../src/components/grid/transactionQueue'

const tx = (id: number): RowTransaction => ({ add: [{ id }] })
const ids = (flushes: RowTransaction[][]) => flushes.map((f) => f.map((t) => t.add![0]!.id))

describe('transaction queue: a flush run when due', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function setup() {
    const handed: RowTransaction[][] = []
    const due: (() => void)[] = []
    const queue = createTransactionQueue({ waitMillis: 100, hand: (t) => handed.push(t), whenDue: (flush) => due.push(flush) })
    return { queue, handed, due }
  }

  it.each([
    // what happens between the wait's end and the flush being due, and what is handed
    ['nothing: the flush hands what waited and what joined it', () => {}, [[1, 2, 3]]],
    ['a reader flushed first: handed once, in order', (q: ReturnType<typeof setup>['queue']) => q.flush(), [[1, 2, 3]]],
    ['a new list cleared it: nothing is handed', (q: ReturnType<typeof setup>['queue']) => q.clear(), []],
  ])('%s', (_name, between, expected) => {
    const { queue, handed, due } = setup()
    queue.push(tx(1))
    queue.push(tx(2))
    vi.advanceTimersByTime(100)
    expect(handed).toEqual([])
    expect(due).toHaveLength(1)
    queue.push(tx(3)) // joins the flush waiting for its turn
    between(queue)
    due[0]!()
    expect(ids(handed)).toEqual(expected)
    // the next push waits afresh
    queue.push(tx(4))
    vi.advanceTimersByTime(100)
    due.at(-1)!()
    expect(ids(handed).at(-1)).toEqual([4])
  })

  it('a change after a new list waits its own time, not the old flush\'s turn', () => {
    const { queue, handed, due } = setup()
    queue.push(tx(1))
    vi.advanceTimersByTime(100)
    queue.clear()
    queue.push(tx(5))
    due[0]!()
    expect(handed).toEqual([])
    vi.advanceTimersByTime(100)
    due.at(-1)!()
    expect(ids(handed)).toEqual([[5]])
  })
})
