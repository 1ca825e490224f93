// Re-reads a key-value entry that some window changed ("db-changed"), without
// writing it back.
import { listen, type UnlistenFn } from '../core/bridge'
import { dbGet } from '../core/native'
import { PageEvent } from '../core/pageEvents'
import { readCaptchaEnabled, useAppStore, type SiteValue } from './app'
import { useColumnsStore } from './columns'
import { useSettingStore } from './setting'

export interface DbChangedPayload {
  key: string
  action: 'set' | 'delete' | 'clear'
}

function isObject(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value)
}

export async function applyDbChange(payload: DbChangedPayload): Promise<void> {
  const key = payload?.key
  try {
    switch (key) {
      case 'clientId': {
        const value = await dbGet('clientId')
        if (value !== null) await useAppStore().setClientIdValue(parseInt(String(value), 10), true)
        break
      }
      case 'captchaEnabled':
        await useAppStore().setCaptchaEnabledValue(await readCaptchaEnabled(), true)
        break
      case 'currentSecurity':
      case 'currentSite':
      case 'currentAccount': {
        const value = await dbGet(key)
        if (value === null) break
        const app = useAppStore()
        if (key === 'currentSecurity') await app.setSecurity(value as number, true)
        else if (key === 'currentSite') await app.setSite(value as SiteValue, true)
        else await app.setAccount(value as string, true)
        break
      }
      case 'setting': {
        const value = await dbGet('setting')
        if (isObject(value)) useSettingStore().initSetting(value)
        break
      }
      case 'hotkeys': {
        const value = await dbGet('hotkeys')
        if (isObject(value)) useSettingStore().replaceHotkeys(value)
        break
      }
      case 'columns': {
        const value = await dbGet('columns')
        if (isObject(value)) useColumnsStore().applyExternal(value)
        break
      }
      default:
        break
    }
  } catch (error) {
    console.error(`[db-changed] re-reading "${key}" failed:`, error)
  }
}

/** Starts following "db-changed"; a failure to listen is ignored. */
export async function listenDbChanged(): Promise<UnlistenFn> {
  try {
    return await listen<DbChangedPayload>(PageEvent.DbChanged, (event) => void applyDbChange(event.payload))
  } catch {
    return () => {}
  }
}
