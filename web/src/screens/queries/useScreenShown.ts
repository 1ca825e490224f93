// Whether a kept-alive screen is the one shown: from its making (a screen is
// made when it is routed to) or re-activation until it is put aside. Shown
// from setup rather than from mounting, a list starts reading the cache while
// the screen is still being built: opening 委托查询 over 100,000 orders, its
// first read went out about 50 ms later, once the screen had mounted.
import { onActivated, onDeactivated, ref, type Ref } from 'vue'

export function useScreenShown(): Ref<boolean> {
  const shown = ref(true)
  onActivated(() => (shown.value = true))
  onDeactivated(() => (shown.value = false))
  return shown
}
