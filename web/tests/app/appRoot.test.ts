import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp } from 'vue'
import { installMainWindowHandlers } from '../../src/app/appRoot'
import { linkClient } from '../../src/core/linkClient'
import { sessionController } from '../../src/core/session'
import { forgetStores, storeResetPlugin } from '../../src/core/storeReset'
import { resetUiHooks, setUiHooks } from '../../src/core/uiHooks'
import { useAppStore } from '../../src/stores/app'
import { useSettingStore } from '../../src/stores/setting'
import { useUserStore } from '../../src/stores/user'
import { installFakeNative, removeFakeNative, type FakeNative } from '../core/fakeNative'
import { connectable } from '../core/linkTestSupport'

let fake: FakeNative
let events: string[]

beforeEach(() => {
  fake = installFakeNative()
  connectable(fake)
  fake.handlers.close_app = () => null
  forgetStores()
  const pinia = createPinia()
  pinia.use(storeResetPlugin)
  createApp({}).use(pinia)
  setActivePinia(pinia)
  events = []
  setUiHooks({ replaceRoute: async (p) => void events.push(`route ${p}`), closeDialogs: () => void events.push('dialogs closed') })
})
afterEach(() => {
  removeFakeNative()
  resetUiHooks()
})

describe('reset of the main window', () => {
  it.each([
    ['resetAppState', false],
    ['main-window-close-requested', true],
  ])('on "%s" clears the session, keeps the spared stores and exits only on close', async (event, exits) => {
    await linkClient.connect('ws://a', 1)
    linkClient.cache.setContexts([{ cluster: 1, security: 'B', account: 'u_1', tradeDate: '20250102' }])
    useUserStore().setUserInfo({ username: 'u' })
    useSettingStore().setSetting('maxSaveDays', 3)
    useAppStore().setAccountSwitching(true)
    const unlisten = await installMainWindowHandlers(sessionController)
    fake.deliver(event, null)
    await vi.waitFor(() => expect(events.at(-1)).toBe('dialogs closed'))
    await vi.waitFor(() => expect(fake.callsOf('ws_disconnect_all')).toHaveLength(1))
    expect(events).toContain('route /login')
    expect(useUserStore().userInfo).toEqual({})
    expect(useSettingStore().setting.maxSaveDays).toBe(3)
    expect(fake.kv.get('setting')).toMatchObject({ maxSaveDays: 3 })
    expect(useAppStore().accountSwitching).toBe(false)
    expect(linkClient.cache.getContexts()).toEqual([])
    expect(fake.callsOf('close_app')).toHaveLength(exits ? 1 : 0)
    unlisten()
    expect(fake.listenerCount(event)).toBe(0)
  })
})
