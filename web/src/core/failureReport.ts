// Failures of the session's own steps (writing pending pushes, the steps of
// the log-out reset) are never silent: logged to the console and the page's
// "session.log", and shown to the user as one message.
import { logSessionFailure } from './logs'
import { uiHooks } from './uiHooks'

export const FLUSH_FAILED = '交易推送未能写入本地缓存'
export const RESET_FAILED = '退出登录时部分步骤失败'

/** Reports the failures of one action together; nothing when there are none. */
export function reportFailures(action: string, failures: readonly string[]): void {
  if (failures.length === 0) return
  const text = `${action}: ${failures.join('；')}`
  console.error(`[session] ${text}`)
  void logSessionFailure(text)
  uiHooks.showError(text)
}
