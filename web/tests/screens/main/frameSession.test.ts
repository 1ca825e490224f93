import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp } from 'vue'
import { linkClient } from '../../../src/core/linkClient'
import { pageBus } from '../../../src/core/pageBus'
import { ACCOUNT_SWITCHED } from '../../../src/core/session'
import { forgetStores, resetStores, storeResetPlugin } from '../../../src/core/storeReset'
import { FrameSession, type FrameUi } from '../../../src/screens/main/frameSession'
import { useAppStore } from '../../../src/stores/app'
import { useColumnsStore } from '../../../src/stores/columns'
import { useFundStore } from '../../../src/stores/fund'
import { usePositionStore } from '../../../src/stores/position'
import { useQuoteIndexStore } from '../../../src/stores/quoteIndex'
import { useSettingStore } from '../../../src/stores/setting'
import { useTagsViewStore } from '../../../src/stores/tagsView'
import { useUserStore } from '../../../src/stores/user'
import { installFakeNative, removeFakeNative, settle, type FakeNative } from '../../core/fakeNative'
import { connectable, push } from '../../core/linkTestSupport'

let fake: FakeNative
let generations: Map<number, number>
let ui: FrameUi & { errors: string[]; alerts: string[][]; closed: number }
let switched: number
let frame: FrameSession

function makeUi() {
  const made = {
    errors: [] as string[],
    alerts: [] as string[][],
    closed: 0,
    showError: (text: string) => void made.errors.push(text),
    closeDialogs: () => void (made.closed += 1),
    alertOnce: async (title: string, text: string) => void made.alerts.push([title, text]),
  }
  return made
}

const requests = (cmd: string) => fake.callsOf('ws_request').filter((a) => a.cmd === cmd).map((a) => a.cluster)

beforeEach(async () => {
  fake = installFakeNative()
  generations = connectable(fake)
  fake.handlers.ws_request = ({ cmd }) => (cmd === '05' ? { orderSeq: 0, dealSeq: 0 } : {})
  forgetStores()
  const pinia = createPinia()
  pinia.use(storeResetPlugin)
  createApp({}).use(pinia)
  setActivePinia(pinia)
  for (const cluster of [1, 2]) await linkClient.connect(`ws://${cluster}`, cluster)
  ui = makeUi()
  switched = 0
  frame = new FrameSession(ui, () => void (switched += 1), { resetStores })
})

afterEach(async () => {
  frame.unmount()
  await linkClient.disconnectAll().catch(() => {})
  removeFakeNative()
  pageBus.clear()
  vi.useRealTimers()
})

describe('after login', () => {
  it('loads funds, positions and indexes on every cluster and syncs the sequences', async () => {
    await frame.mount()
    expect(requests('15')).toEqual([1, 2])
    expect(requests('16')).toEqual([1, 2])
    expect(requests('09')).toEqual([1, 2])
    expect(requests('05')).toEqual([1, 2])
    expect(useFundStore().pushSubscribed && usePositionStore().pushSubscribed).toBe(true)
    expect(ui.errors).toEqual([])
  })

  it('shows a failed sequence sync as a toast and stays usable', async () => {
    fake.handlers.ws_request = ({ cmd, cluster }) => {
      if (cmd === '05' && cluster === 2) throw '请求超时'
      return {}
    }
    await frame.mount()
    expect(ui.errors).toEqual(['请求超时'])
  })

  it('merges index pushes of the three codes into the footer and ignores others', async () => {
    await frame.mount()
    push(fake, 1, '091', { code: '399001', current: 9, preClose: 10, count: -1, rate: -10, amount: 56_780_000 })
    push(fake, 1, '091', { code: '000300', current: 1, preClose: 2, count: -1, rate: -50, amount: 1 })
    const data = useQuoteIndexStore().indexData
    expect(data.map((e) => [e.code, e.current, e.amount, e.color])).toEqual([
      ['000001', '---', '---', 'var(--footerColor)'],
      ['399001', 9, '5678.00 万', 'var(--footerGreenColor)'],
      ['399006', '---', '---', 'var(--footerColor)'],
    ])
  })

  it('shows push errors from the servers as toasts until unmounted', async () => {
    await frame.mount()
    pageBus.emit('ws-push-error', '委托被拒绝')
    frame.unmount()
    pageBus.emit('ws-push-error', '不再显示')
    expect(ui.errors).toEqual(['委托被拒绝'])
  })
})

describe('a lost connection', () => {
  const drop = (cluster: number, reason: string) =>
    fake.deliver('ws_disconnected', { cluster, reason, generation: generations.get(cluster) })

  it('closes the dialogs, disconnects every cluster and ends in reset-login', async () => {
    await frame.mount()
    drop(2, '请检查网络连接')
    await settle(50)
    expect(ui.closed).toBe(1)
    expect(fake.callsOf('ws_disconnect_all')).toHaveLength(1)
    expect(linkClient.getConnectedClusters()).toEqual([])
    expect(ui.alerts).toEqual([['连接断开', '请检查网络连接']])
    expect(fake.eventsOf('reset-login')).toHaveLength(1)
  })

  it('is ignored while switching the account', async () => {
    await frame.mount()
    useAppStore().setAccountSwitching(true)
    drop(1, 'gone')
    await settle(50)
    expect(ui.alerts).toEqual([])
    expect(fake.eventsOf('reset-login')).toEqual([])
  })

  it('is not reported after a log-out closed the clusters', async () => {
    await frame.mount()
    frame.unsubscribeDisconnect()
    drop(1, 'closed by the server after LOGOUT')
    await linkClient.disconnectAll()
    await settle(50)
    expect(ui.alerts).toEqual([])
  })

  it('a disconnect the page asked for shows nothing', async () => {
    await frame.mount()
    await linkClient.disconnectAll()
    await settle(50)
    expect(ui.alerts).toEqual([])
  })
})

describe('the idle time-out', () => {
  it('disconnects, asks to log in again and suppresses the connection dialog', async () => {
    await frame.mount()
    fake.deliver('not-oper-timeout', null)
    await settle(50)
    expect(frame.idle).toBe(true)
    expect(fake.callsOf('ws_disconnect_all')).toHaveLength(1)
    expect(ui.alerts).toEqual([['请重新登录', '长时间未操作']])
    expect(fake.eventsOf('reset-login')).toHaveLength(1)
    await frame.connectionLost({ cluster: 1, reason: 'late' })
    expect(ui.alerts).toHaveLength(1)
  })

  it('is no longer heard once the frame is gone', async () => {
    await frame.mount()
    frame.unmount()
    expect(fake.listenerCount('not-oper-timeout')).toBe(0)
  })
})

describe('an account switch', () => {
  it('resets the session stores, rebuilds the screens and subscribes again', async () => {
    await frame.mount()
    useUserStore().setUserInfo({ username: '100002', clusters: [2] })
    useSettingStore().setSetting('maxBatchCount', 50)
    useColumnsStore().allCols.grid = { w: 1 }
    useTagsViewStore().initViews({ children: [{ name: 'A', title: 'A', path: 'a', fullPath: '/x/a' }] })
    useQuoteIndexStore().mergeIndex({ code: '000001', current: 1, color: 'red' })
    usePositionStore().positions = [{ code: '600000' }]

    // the switch disconnected every cluster (which drops the subscriptions) and logged the new account in
    await linkClient.disconnectAll()
    await linkClient.connect('ws://2', 2)
    fake.calls.length = 0
    pageBus.emit(ACCOUNT_SWITCHED)
    await settle(50)

    expect(switched).toBe(1)
    expect(useUserStore().userInfo.username).toBe('100002')
    expect(useSettingStore().setting.maxBatchCount).toBe(50)
    expect(useColumnsStore().allCols).toEqual({ grid: { w: 1 } })
    expect(useTagsViewStore().views).toHaveLength(1)
    expect(usePositionStore().positions).toEqual([])
    expect(useQuoteIndexStore().indexData[0]!.current).toBe('---')
    expect(requests('09')).toEqual([2])
    expect(requests('15')).toEqual([2])
    expect(requests('05')).toEqual([2])

    // the footer and the disconnect dialog listen again
    push(fake, 2, '091', { code: '000001', current: 3, preClose: 2, count: 1, rate: 50, amount: 200_000_000 })
    expect(useQuoteIndexStore().indexData[0]!.rate).toBe('+50')
    fake.deliver('ws_disconnected', { cluster: 2, reason: 'bye', generation: generations.get(2) })
    await settle(50)
    expect(ui.alerts).toEqual([['连接断开', 'bye']])
  })
})
