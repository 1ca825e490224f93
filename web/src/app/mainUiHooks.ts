// The "main" window's dialogs, messages and router, lent to the core. Loaded
// only there: the kit's message and message-box code stays out of the other
// windows' start-up.
import { ElMessage } from 'element-plus'
import type { Router } from 'vue-router'
import { darkDialogs } from '../components/dialogs'
import { closeAllDialogs } from '../core/dialogCloser'
import { emitPageEvent, PageEvent } from '../core/pageEvents'
import { setUiHooks } from '../core/uiHooks'

export function installMainUiHooks(router: Router): void {
  setUiHooks({
    replaceRoute: async (path) => {
      await router.replace(path)
    },
    currentRoute: () => router.currentRoute.value.fullPath,
    closeDialogs: () => {
      darkDialogs.closeAll()
      closeAllDialogs()
    },
    showResetDialog: (title, message, buttonText) => {
      void darkDialogs.error({ title, message, confirmButtonText: buttonText, showClose: false }).then((ok) => {
        if (ok) void emitPageEvent(PageEvent.ResetLogin)
      })
    },
    showSuccess: (text) => void ElMessage.success(text),
    showError: (text) => void ElMessage.error({ message: text, duration: 10_000, showClose: true }),
  })
}
