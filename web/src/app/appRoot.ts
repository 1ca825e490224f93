// The root component's part in the "main" window: listeners for the page
// events that drive the session, and the reset routine of a log-out or exit.
import { useColumnsStore } from '../stores/columns'
import { useFundStore } from '../stores/fund'
import { usePositionStore } from '../stores/position'
import { useSettingStore } from '../stores/setting'
import { installAutomationProbe } from '../core/automationProbe'
import type { UnlistenFn } from '../core/bridge'
import { FLUSH_FAILED, reportFailures, RESET_FAILED } from '../core/failureReport'
import { failureText, linkClient, type LinkClient } from '../core/linkClient'
import { CLOSE_FLUSH_LIMIT_MS } from '../core/exit'
import { closeApp } from '../core/native'
import { listenPageEvent, PageEvent, type LoginEventPayload, type SwitchAccountPayload } from '../core/pageEvents'
import { sessionController, type SessionController } from '../core/session'
import { resetStores } from '../core/storeReset'
import { uiHooks } from '../core/uiHooks'

export const KEPT_ON_RESET = ['setting', 'columns', 'theme', 'app']

/**
 * Resets the window after a log-out ("resetAppState") or before exit. The
 * pushes received so far are written while their trade contexts still exist;
 * every later step runs even when one before it failed, and the failures are
 * reported together. Resolves with them.
 */
export async function resetAppState(
  exitAfterwards: boolean,
  session: SessionController = sessionController,
  link: LinkClient = linkClient,
): Promise<string[]> {
  const failures: string[] = []
  const step = async (run: () => unknown) => {
    try {
      await run()
    } catch (error) {
      failures.push(failureText(error))
    }
  }
  await step(() => session.leaveSwitching())
  await step(async () => {
    const failure = await link.flushPending(CLOSE_FLUSH_LIMIT_MS)
    if (failure !== null) throw `${FLUSH_FAILED}（${failure}）`
  })
  await step(() => link.cache.clearContexts())
  await step(() => useSettingStore().save())
  await step(() => useColumnsStore().saveNow())
  await step(() => session.idleWatcher.reset())
  await step(() => uiHooks.replaceRoute('/login'))
  await step(() => useFundStore().resetPushState())
  await step(() => usePositionStore().resetPushState())
  await step(() => resetStores(KEPT_ON_RESET))
  // Not awaited; pushes that still arrive have no context and are asked for again by the next login's sequence sync.
  void link.disconnectAll().catch(() => {})
  await step(() => uiHooks.closeDialogs())
  reportFailures(RESET_FAILED, failures)
  if (exitAfterwards) await closeApp().catch(() => {})
  return failures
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
