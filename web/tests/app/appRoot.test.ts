import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp } from 'vue'
import { installMainWindowHandlers, resetAppState } from '../../src/app/appRoot'
import { lendSessionStores } from '../../src/app/sessionStores'
import { CLOSE_FLUSH_LIMIT_MS, logoutAndExit } from '../../src/core/exit'
import { FLUSH_FAILED, RESET_FAILED } from '../../src/core/failureReport'
import { FLUSH_TOO_SLOW, linkClient } from '../../src/core/linkClient'
import { SessionController, sessionController, setSessionStores } from '../../src/core/session'
import { forgetStores, storeResetPlugin } from '../../src/core/storeReset'
import { resetUiHooks, setUiHooks } from '../../src/core/uiHooks'
import { useAppStore } from '../../src/stores/app'
import { useSettingStore } from '../../src/stores/setting'
import { useUserStore } from '../../src/stores/user'
import { installFakeNative, removeFakeNative, type FakeNative } from '../core/fakeNative'
import { FakeTradeStore } from '../core/fakeTradeStore'
import { connectable, makeLink, push } from '../core/linkTestSupport'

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
  lendSessionStores()
  events = []
  setUiHooks({ replaceRoute: async (p) => void events.push(`route ${p}`), closeDialogs: () => void events.push('dialogs closed') })
})
afterEach(() => {
  setSessionStores(null)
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

describe('closing and resetting with pushes pending', () => {
  const ctx = { cluster: 1, security: '模拟证券', account: 'u_1', tradeDate: '20250102' }

  async function withPendingOrders(count: number) {
    const made = makeLink()
    await made.link.connect('ws://a', 1)
    made.cache.setContexts([ctx])
    for (let id = 1; id <= count; id++) push(fake, 1, '101', { id, orderSeq: id, status: 4 })
    return { ...made, session: new SessionController(made.link) }
  }

  it.each([
    ['closed by the window manager', (m: Awaited<ReturnType<typeof withPendingOrders>>) => resetAppState(true, m.session, m.link)],
    ['closed by its close button', (m: Awaited<ReturnType<typeof withPendingOrders>>) => logoutAndExit(m.link)],
  ])('writes every pending push under its context before anything is cleared, then exits (%s)', async (_how, close) => {
    const store = new FakeTradeStore(fake)
    fake.handlers.close_app = () => void events.push(`close after ${store.writes.length} writes`)
    const made = await withPendingOrders(10)
    await close(made)
    expect(store.writes).toEqual(['merge orders u_1 1,2,3,4,5,6,7,8,9,10', 'seq u_1 10/0'])
    expect(store.records.size).toBe(10)
    expect(events).toContain('close after 2 writes')
  })

  it('closes after the time limit when the cache does not answer, and says so', async () => {
    vi.useFakeTimers()
    try {
      const store = new FakeTradeStore(fake)
      store.gate = new Promise(() => {})
      const shown: string[] = []
      setUiHooks({ showError: (t) => void shown.push(t) })
      const made = await withPendingOrders(1)
      const done = resetAppState(true, made.session, made.link)
      await vi.advanceTimersByTimeAsync(CLOSE_FLUSH_LIMIT_MS - 50)
      expect(fake.callsOf('close_app')).toHaveLength(0)
      await vi.advanceTimersByTimeAsync(100)
      await expect(done).resolves.toEqual([`${FLUSH_FAILED}（${FLUSH_TOO_SLOW}）`])
      expect(fake.callsOf('close_app')).toHaveLength(1)
      expect(shown).toEqual([`${RESET_FAILED}: ${FLUSH_FAILED}（${FLUSH_TOO_SLOW}）`])
    } finally {
      vi.useRealTimers()
    }
  })

  it('runs every step of the reset when some fail, and reports the failures together', async () => {
    const made = await withPendingOrders(0)
    useUserStore().setUserInfo({ username: 'u' })
    const setDb = fake.handlers.db_set!
    fake.handlers.db_set = (args) => {
      if (args.key === 'setting') throw '写入失败: disk full'
      return setDb(args)
    }
    const shown: string[] = []
    setUiHooks({
      replaceRoute: async () => {
        throw 'navigation aborted'
      },
      showError: (t) => void shown.push(t),
    })
    const failures = await resetAppState(false, made.session, made.link)
    expect(failures).toEqual(['写入失败: disk full', 'navigation aborted'])
    expect(shown).toEqual([`${RESET_FAILED}: 写入失败: disk full；navigation aborted`])
    // The steps after the failures still ran.
    expect(fake.kv.has('columns')).toBe(true)
    expect(useUserStore().userInfo).toEqual({})
    expect(made.cache.getContexts()).toEqual([])
    expect(events.at(-1)).toBe('dialogs closed')
    await vi.waitFor(() => expect(fake.callsOf('ws_disconnect_all')).toHaveLength(1))
  })
})
