// Every store gets `$reset` to a deep copy of its initial state, and the page
// can reset all stores but a few by name.
import type { PiniaPluginContext, Store } from 'pinia'

const stores = new Map<string, Store>()

function deepCopy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T
}

export function storeResetPlugin({ store }: PiniaPluginContext): void {
  const initial = deepCopy(store.$state)
  store.$reset = () => {
    store.$patch((state: Record<string, unknown>) => {
      for (const key of Object.keys(state)) delete state[key]
      Object.assign(state, deepCopy(initial))
    })
  }
  stores.set(store.$id, store as Store)
}

export function resetStores(except: string[]): void {
  for (const [id, store] of stores) {
    if (!except.includes(id)) store.$reset()
  }
}

/** Forgets the tracked stores (a new Pinia in tests). */
export function forgetStores(): void {
  stores.clear()
}
