// Store "setting": the user's settings and navigation hot keys.
import { defineStore } from 'pinia'
import { dbGet, dbSetStrict } from '../core/native'

export const DEFAULT_SETTING = {
  fontScale: 100,
  maxSaveDays: 7,
  exportPath: '',
  importPath: '',
  autoImportFileName: '',
  autoImportFile: false,
  autoRun: false,
  maxNoActionTime: 30,
  maxBatchCount: 200,
  maxNewOrders: 500,
  maxCancelOrders: 500,
  singleTradeAck: true,
  successOrderNotify: false,
  allowDoubleClickCancel: false,
  successCancelNotify: false,
  successCancelReplaceNotify: false,
  maxTradeMoney: 0,
  splitOrderAck: true,
  splitOrderRule: 0,
  splitMinQty: 1000,
  splitMaxQty: 5000,
  splitMinMoney: 500,
  splitMaxMoney: 50000,
  splitOrderTime: 100,
}

export type Setting = typeof DEFAULT_SETTING
export type SettingName = keyof Setting

export interface Hotkey {
  mainmenu: string
  path: string
  key: string
  hotkey: string
}

function isObject(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value)
}

function isKnown(name: string): name is SettingName {
  return Object.prototype.hasOwnProperty.call(DEFAULT_SETTING, name)
}

export const useSettingStore = defineStore('setting', {
  state: () => ({
    setting: { ...DEFAULT_SETTING } as Setting,
    hotkeys: {} as Record<string, Hotkey>,
  }),
  actions: {
    initSetting(values: Record<string, unknown>) {
      for (const [name, value] of Object.entries(values)) {
        if (isKnown(name)) (this.setting as Record<string, unknown>)[name] = value
      }
    },
    setSetting(name: string, value: unknown) {
      if (isKnown(name)) (this.setting as Record<string, unknown>)[name] = value
    },
    replaceHotkeys(map: Record<string, unknown>) {
      const next: Record<string, Hotkey> = {}
      for (const [id, value] of Object.entries(map)) if (value) next[id] = value as Hotkey
      this.hotkeys = next
    },
    async saveHotkey(id: string, mainmenu: string, path: string, key: string, hotkey: string) {
      this.hotkeys[id] = { ...(this.hotkeys[id] ?? {}), mainmenu, path, key, hotkey }
      await this.save()
    },
    /** Stores "setting" then "hotkeys"; a failure reaches the caller. */
    async save() {
      await dbSetStrict('setting', { ...this.setting })
      await dbSetStrict('hotkeys', { ...this.hotkeys })
    },
    /** Reads both keys; a failure keeps what is in memory. */
    async load() {
      const setting = await dbGet('setting')
      if (isObject(setting)) this.initSetting(setting)
      const hotkeys = await dbGet('hotkeys')
      if (isObject(hotkeys)) {
        for (const [id, value] of Object.entries(hotkeys)) {
          if (value) this.hotkeys[id] = value as Hotkey
        }
      }
    },
  },
})
