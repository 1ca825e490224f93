// Whether a kept-alive screen is the one shown: from its mounting or
// re-activation until it is put aside.
import { onActivated, onDeactivated, onMounted, ref, type Ref } from 'vue'

export function useScreenShown(): Ref<boolean> {
  const shown = ref(false)
  onMounted(() => (shown.value = true))
  onActivated(() => (shown.value = true))
  onDeactivated(() => (shown.value = false))
  return shown
}
