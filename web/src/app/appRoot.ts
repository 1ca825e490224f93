// The root component's part in the "main" window: listeners for the page
// events that drive the session, and the reset routine of a log-out or exit.
import { useColumnsStore } from '../stores/columns'
import { useFundStore } from '../stores/fund'
import { usePositionStore } from '../stores/position'
import { useSettingStore } from '../stores/setting'
import { installAutomationProbe } from '../core/automationProbe'
import type { UnlistenFn } from '../core/bridge'
import { linkClient } from '../core/linkClient'
import { closeApp } from '../core/native'
import { listenPageEvent, PageEvent, type LoginEventPayload, type SwitchAccountPayload } from '../core/pageEvents'
import { sessionController, type SessionController } from '../core/session'
import { resetStores } from '../core/storeReset'
import { uiHooks } from '../core/uiHooks'

export const KEPT_ON_RESET = ['setting', 'columns', 'theme', 'app']

/** Resets the window after a log-out ("resetAppState") or before exit. */
export async function resetAppState(exitAfterwards: boolean, session: SessionController = sessionController): Promise<void> {
  try {
    session.leaveSwitching()
    linkClient.cache.clearContexts()
    await useSettingStore().save()
    await useColumnsStore().saveNow()
    session.idleWatcher.reset()
    await uiHooks.replaceRoute('/login')
    useFundStore().resetPushState()
    usePositionStore().resetPushState()
    resetStores(KEPT_ON_RESET)
    void linkClient.disconnectAll().catch(() => {})
  } catch (error) {
    console.error('[reset] resetting the window failed:', error)
  } finally {
    uiHooks.closeDialogs()
    if (exitAfterwards) await closeApp().catch(() => {})
  }
}

/** Registers the listeners of the "main" window; resolves with one function that removes them all. */
export async function installMainWindowHandlers(session: SessionController = sessionController): Promise<UnlistenFn> {
  installAutomationProbe(linkClient)
  const registrations = await Promise.allSettled([
    listenPageEvent<LoginEventPayload>(PageEvent.Login, (p) => void session.login(p)),
    listenPageEvent(PageEvent.Logout, () => void session.logout()),
    listenPageEvent(PageEvent.ResetAppState, () => void resetAppState(false, session)),
    listenPageEvent(PageEvent.MainWindowCloseRequested, () => void resetAppState(true, session)),
    listenPageEvent<SwitchAccountPayload>(PageEvent.SwitchAccount, (p) => void session.switchAccount(p)),
    listenPageEvent(PageEvent.SwitchDialogClosed, () => void session.switchDialogClosed()),
  ])
  const unlisteners = registrations.flatMap((r) => (r.status === 'fulfilled' ? [r.value] : []))
  return () => {
    for (const unlisten of unlisteners) unlisten()
  }
}
