// Idle log-out: activity inside this window is recorded in its session
// storage; once logged in, a check every 30 s ends the session after the set
// number of idle minutes or at the change of the calendar day.
import { emitPageEvent, PageEvent } from './pageEvents'

export const IDLE_CHECK_INTERVAL_MS = 30_000
const KEYS = ['login', 'loginDay', 'loginTime', 'actionTime'] as const

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem' | 'removeItem'>

export interface IdleWatcherOptions {
  storage?: Storage | null
  /** Minutes of inactivity allowed; 0 switches the log-out off. */
  maxIdleMinutes: () => number
  onTimeout?: () => void
  now?: () => number
}

export class IdleWatcher {
  private timer: ReturnType<typeof setInterval> | null = null
  private readonly storage: Storage | null
  private readonly now: () => number

  constructor(private readonly options: IdleWatcherOptions) {
    this.storage = options.storage ?? (typeof sessionStorage !== 'undefined' ? sessionStorage : null)
    this.now = options.now ?? Date.now
    this.write('login', false)
  }

  /** Registers the activity listeners on a document (or any event target). */
  attach(target: Pick<EventTarget, 'addEventListener'>): void {
    const record = () => this.recordActivity()
    for (const type of ['mousedown', 'mousemove', 'keydown']) target.addEventListener(type, record, { passive: true })
  }

  recordActivity(): void {
    this.write('actionTime', this.now())
  }

  recordLogin(): void {
    const now = this.now()
    this.write('login', true)
    this.write('loginDay', new Date(now).getDate())
    this.write('loginTime', now)
    this.write('actionTime', now)
    this.stopTimer()
    this.timer = setInterval(() => this.check(), IDLE_CHECK_INTERVAL_MS)
  }

  check(): void {
    if (this.read('login') !== true) return
    const limit = Number(this.options.maxIdleMinutes())
    if (!(limit > 0)) return
    const now = this.now()
    const idleMs = now - Number(this.read('actionTime') ?? now)
    const dayChanged = new Date(now).getDate() !== Number(this.read('loginDay'))
    if (idleMs > limit * 60_000 || dayChanged) {
      this.write('login', false)
      if (this.options.onTimeout) this.options.onTimeout()
      else void emitPageEvent(PageEvent.NotOperTimeout)
    }
  }

  reset(): void {
    this.stopTimer()
    for (const key of KEYS) this.storage?.removeItem(key)
  }

  private stopTimer(): void {
    if (this.timer !== null) clearInterval(this.timer)
    this.timer = null
  }

  private write(key: (typeof KEYS)[number], value: unknown): void {
    try {
      this.storage?.setItem(key, JSON.stringify(value))
    } catch {
      // storage full or unavailable: the watcher simply sees no activity
    }
  }

  private read(key: (typeof KEYS)[number]): unknown {
    try {
      const text = this.storage?.getItem(key)
      return text === null || text === undefined ? null : JSON.parse(text)
    } catch {
      return null
    }
  }
}
