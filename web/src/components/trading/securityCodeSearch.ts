// Look-up sequencing of the security code input: a quiet period after the
// last keystroke, then one look-up whose answer counts only while it is the
// newest one asked.
import { failureText } from '../../core/linkClient'
import type { SecurityInfo } from '../../trading/securityLookup'

export const LOOKUP_DELAY_MS = 300

/** A menu entry: the code as label, "code-market" as value. */
export interface SecurityOption {
  label: string
  value: string
  name: string
  record: SecurityInfo
}

export function optionOf(record: SecurityInfo): SecurityOption {
  const code = String(record.code ?? '')
  return { label: code, value: `${code}-${record.market}`, name: String(record.name ?? ''), record }
}

/** "600000-1" → code "600000", market "1". */
export function splitOptionValue(value: string): { code: string; market: string } {
  const at = value.lastIndexOf('-')
  if (at < 0) return { code: value, market: '' }
  return { code: value.slice(0, at), market: value.slice(at + 1) }
}

export function isSameSecurity(value: string, record: SecurityInfo | null): boolean {
  if (!record) return false
  const { code, market } = splitOptionValue(value)
  return String(record.code) === code && String(record.market) === market
}

export type SearchOutcome =
  /** Superseded by later typing, or an answer that is no longer the newest: no menu, options kept. */
  | { kind: 'dropped' }
  /** Nothing found: options cleared, no menu. */
  | { kind: 'empty' }
  /** Found; `exact` is the one record whose code is exactly the typed text. */
  | { kind: 'found'; records: SecurityInfo[]; exact: SecurityInfo | null }
  /** The look-up failed: options kept. */
  | { kind: 'error'; message: string }

export type Lookup = (text: string) => Promise<SecurityInfo[]>

export class CodeSearch {
  private sequence = 0
  private timer: ReturnType<typeof setTimeout> | null = null
  private waiting: ((outcome: SearchOutcome) => void) | null = null

  constructor(
    private readonly lookup: Lookup,
    private readonly delay = LOOKUP_DELAY_MS,
  ) {}

  /** Looks `text` up after the quiet period; `done` is told the outcome exactly once. */
  search(text: string, done: (outcome: SearchOutcome) => void): void {
    // A look-up still on its way answers a text that has since changed.
    this.cancel()
    this.waiting = done
    this.timer = setTimeout(() => {
      this.timer = null
      this.waiting = null
      const sequence = ++this.sequence
      const current = () => sequence === this.sequence
      this.lookup(text).then(
        (records) => {
          if (!current()) done({ kind: 'dropped' })
          else if (records.length === 0) done({ kind: 'empty' })
          else {
            const exact = records.length === 1 && String(records[0]!.code) === text ? records[0]! : null
            done({ kind: 'found', records, exact })
          }
        },
        (error: unknown) => done(current() ? { kind: 'error', message: failureText(error) } : { kind: 'dropped' }),
      )
    }, this.delay)
  }

  /** Forgets the pending look-up and any answer still on its way. */
  cancel(): void {
    this.stopTimer()
    this.sequence++
  }

  private stopTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer)
    this.timer = null
    const waiting = this.waiting
    this.waiting = null
    waiting?.({ kind: 'dropped' })
  }
}
