// The stores the session works on, lent to the core at boot.
import { setSessionStores, type SessionStores } from '../core/session'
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
