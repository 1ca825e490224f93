import { readonly, ref, type Ref } from 'vue'

export interface SubmitOnce {
  /** True from the press until its request settled (confirmation step included). */
  busy: Readonly<Ref<boolean>>
  /** Runs `task` unless one is already in flight; a press while busy does nothing. */
  run<T>(task: () => Promise<T>): Promise<T | undefined>
}

// One press is one request: a second press (a double click, Enter held down)
// while the first is still waiting for its answer must not send anything.
export function useSubmitOnce(): SubmitOnce {
  const busy = ref(false)
  // The plain flag closes the gap before Vue's ref is observed by the template.
  let inFlight = false
  async function run<T>(task: () => Promise<T>): Promise<T | undefined> {
    if (inFlight) return undefined
    inFlight = true
    busy.value = true
    try {
      return await task()
    } finally {
      inFlight = false
      busy.value = false
    }
  }
  return { busy: readonly(busy), run }
}
