// In-window notices: a plain name-to-handlers map. Handlers run synchronously
// in registration order; one throwing handler does not stop the others.
export type BusHandler = (value: unknown) => void

export class PageBus {
  private handlers = new Map<string, BusHandler[]>()

  on(name: string, handler: BusHandler): void {
    const list = this.handlers.get(name) ?? []
    list.push(handler)
    this.handlers.set(name, list)
  }

  /** Removes one handler, or every handler of the name when none is given. */
  off(name: string, handler?: BusHandler): void {
    if (!handler) {
      this.handlers.delete(name)
      return
    }
    const list = this.handlers.get(name)
    if (!list) return
    const index = list.indexOf(handler)
    if (index >= 0) list.splice(index, 1)
    if (list.length === 0) this.handlers.delete(name)
  }

  emit(name: string, value?: unknown): void {
    for (const handler of [...(this.handlers.get(name) ?? [])]) {
      try {
        handler(value)
      } catch (error) {
        console.error(`[pageBus] handler of "${name}" failed:`, error)
      }
    }
  }

  clear(): void {
    this.handlers.clear()
  }
}

export const pageBus = new PageBus()
