// Closes every open in-page dialog and drawer of the window at once, the
// screens' own included, without each screen wiring itself to the session:
// a global mixin keeps track of the kit's dialog and drawer instances.
import { nextTick, type App, type ComponentInternalInstance, type ComponentPublicInstance } from 'vue'

const CLOSABLE = new Set(['ElDialog', 'ElDrawer'])
const mounted = new Set<ComponentInternalInstance>()

export const dialogTracker = {
  mounted(this: ComponentPublicInstance) {
    if (CLOSABLE.has(this.$options.name ?? '')) mounted.add(this.$)
  },
  unmounted(this: ComponentPublicInstance) {
    mounted.delete(this.$)
  },
}

export function installDialogCloser(app: App): void {
  app.mixin(dialogTracker)
}

const isOpen = (instance: ComponentInternalInstance) => !instance.isUnmounted && instance.props.modelValue === true

/**
 * Closes every open dialog as its owner's v-model would (a confirmation a
 * dialog asks before closing is skipped: the reason is the session's, not the
 * user's). A dialog whose owner does not follow the model is asked to close.
 */
export function closeAllDialogs(): void {
  const open = [...mounted].filter(isOpen)
  for (const instance of open) instance.emit('update:modelValue', false)
  void nextTick(() => {
    for (const instance of open) {
      if (isOpen(instance)) (instance.exposed as { handleClose?: () => void } | null)?.handleClose?.()
    }
  })
}
