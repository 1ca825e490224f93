// What the cancel flows of the order lists show: the shared warning dialog for
// their questions, three-second notices and messages for the outcomes.
import { ElMessage } from 'element-plus'
import { notify } from '../../core/notices'
import type { CancelUi } from '../../trading/cancelOrders'
import { darkDialogs } from '../dialogs'

const NOTICE_MS = 3000

export const cancelUi: CancelUi = {
  confirm: (title, text) => darkDialogs.warning({ title, message: text }),
  notifySuccess: (title, text) => void notify({ type: 'success', title, message: text, duration: NOTICE_MS }),
  notifyError: (title, text) => void notify({ type: 'error', title, message: text, duration: NOTICE_MS }),
  showError: (text) => void ElMessage.error(text),
  showWarning: (text) => void ElMessage.warning(text),
  showInfo: (text) => void ElMessage.info(text),
}
