// The stores the session works on, lent to the core at boot.
import { sessionController, setSessionStores, type SessionStores } from '../core/session'
import { useAppStore } from '../stores/app'
import { useColumnsStore } from '../stores/columns'
import { useSettingStore } from '../stores/setting'
import { useUserStore } from '../stores/user'

export const windowSessionStores: SessionStores = {
  app: () => useAppStore(),
  user: () => useUserStore(),
  settings: () => useSettingStore(),
  columns: () => useColumnsStore(),
}

export function lendSessionStores(): void {
  setSessionStores(windowSessionStores)
}

/** The main window's part of the boot: the stores lent and the idle watcher on its document. */
export function startWindowSession(target: Pick<EventTarget, 'addEventListener'> | null): void {
  lendSessionStores()
  if (target) sessionController.idleWatcher.attach(target)
}
