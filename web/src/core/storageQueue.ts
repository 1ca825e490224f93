// Strictly serial writes to the trade cache. A failed task and every task
// after it are kept, in order, and run again before the next one, so writes
// are never reordered and a failed write is retried with the next batch.
import { errorText } from './bridge'

export type StorageTask = () => Promise<void>

export class StorageQueue {
  private kept: StorageTask[] = []
  private failure: string | null = null
  private tail: Promise<void> = Promise.resolve()
  private runs = 0 // enqueued and not yet through

  enqueue(...tasks: StorageTask[]): Promise<void> {
    this.runs += 1
    this.tail = this.tail.then(() => this.run(tasks)).finally(() => void (this.runs -= 1))
    return this.tail
  }

  /** Whether a write is on its way or waiting its turn (what `idle` waits for). */
  get busy(): boolean {
    return this.runs > 0
  }

  /** Runs the kept tasks once more (nothing new). */
  retry(): Promise<void> {
    return this.enqueue()
  }

  idle(): Promise<void> {
    return this.tail
  }

  get hasKept(): boolean {
    return this.kept.length > 0
  }

  get lastFailure(): string | null {
    return this.failure
  }

  clear(): void {
    this.kept = []
    this.failure = null
  }

  private async run(tasks: StorageTask[]): Promise<void> {
    const pending = [...this.kept, ...tasks]
    this.kept = []
    for (let i = 0; i < pending.length; i++) {
      try {
        await pending[i]!()
      } catch (error) {
        this.kept = pending.slice(i)
        this.failure = errorText(error)
        return
      }
    }
    this.failure = null
  }
}
