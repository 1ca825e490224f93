// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, type Router } from 'vue-router'
import { linkClient } from '../../../src/core/linkClient'
import { pageBus } from '../../../src/core/pageBus'
import { forgetStores, storeResetPlugin } from '../../../src/core/storeReset'
import { createAppRouter } from '../../../src/router'
import { globalIcons } from '../../../src/screens/common/icons'
import MainLayout from '../../../src/screens/main/MainLayout.vue'
import { useAppStore } from '../../../src/stores/app'
import { useSettingStore } from '../../../src/stores/setting'
import { useUserStore } from '../../../src/stores/user'
import { installFakeNative, removeFakeNative, type FakeNative } from '../../core/fakeNative'
import { connectable } from '../../core/linkTestSupport'

// The browser-like environment may not read the demo key files outside the page folder.
vi.mock('../../../src/core/buildSettings', () => ({
  APP_VERSION: '1.7.9',
  BROKER_CONFIG_URL: 'http://127.0.0.1:1004/security.json',
  SERVER_PUBLIC_KEY_PEM: '',
  HANDSHAKE_TEXT: '0123456789',
}))

// The frame is under test, not the screens: each route shows a light stand-in
// that says which screen it is.
const screenStub = vi.hoisted(() => (title: string) => ({
  default: { name: title, template: `<div data-screen="stub">${title}</div>` },
}))
vi.mock('../../../src/screens/regular/RegularTransaction.vue', () => screenStub('普通交易'))
vi.mock('../../../src/screens/repo/ReverseRepoScreen.vue', () => screenStub('通用回购逆回购'))
vi.mock('../../../src/screens/algo/AlgoTradeScreen.vue', () => screenStub('算法交易'))
vi.mock('../../../src/screens/algo-enhance/AlgoEnhanceScreen.vue', () => screenStub('算法增强[T0]'))
vi.mock('../../../src/screens/transfer/DovTransfer.vue', () => screenStub('Dovrem与主柜划拨'))
vi.mock('../../../src/screens/queries/PositionQuery.vue', () => screenStub('持仓查询'))
vi.mock('../../../src/screens/queries/EntrustQuery.vue', () => screenStub('委托查询'))
vi.mock('../../../src/screens/queries/DealQuery.vue', () => screenStub('成交查询'))
vi.mock('../../../src/screens/settings/SystemSettings.vue', () => screenStub('系统设置'))
vi.mock('../../../src/screens/settings/AccountSettings.vue', () => screenStub('账户设置'))

let fake: FakeNative
let router: Router
let wrapper: VueWrapper

// The frame is the route component of the menu routes: mount it through the router.
const Root = { template: '<router-view />' }

async function mountAt(path: string) {
  router = createAppRouter(createMemoryHistory())
  await router.push(path)
  const pinia = createPinia()
  pinia.use(storeResetPlugin)
  setActivePinia(pinia)
  const app = useAppStore()
  app.security = 1
  app.accounts = [{ securityId: 1, account: '100001', password: 'pw', pubKey: 'K', cluster: 3 }]
  useUserStore().setUserInfo({ username: '100001', clusters: [1] })
  useSettingStore().hotkeys = {
    Storequery: { mainmenu: 'Account', path: '/account/storequery', key: 'ctrl+3', hotkey: 'ctrl+3,command+3' },
    Nowhere: { mainmenu: 'Missing', path: '/missing', key: '', hotkey: 'ctrl+9' },
  }
  wrapper = mount(Root, { global: { plugins: [router, pinia], components: globalIcons }, attachTo: document.body })
  await flushPromises()
  await router.isReady()
  await flushPromises()
}

function press(key: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init })
  target.dispatchEvent(event)
  return event
}

const texts = (selector: string) => wrapper.findAll(selector).map((w) => w.text())

beforeEach(async () => {
  fake = installFakeNative()
  connectable(fake)
  fake.handlers.ws_request = () => ({})
  fake.handlers.get_system_info = () => ['linux']
  fake.handlers.check_update = () => null
  fake.handlers['plugin:window|is_maximized'] = () => false
  forgetStores()
  await linkClient.connect('ws://1', 1)
})

afterEach(async () => {
  wrapper?.unmount()
  await linkClient.disconnectAll().catch(() => {})
  removeFakeNative()
  pageBus.clear()
  document.body.innerHTML = ''
})

describe('main window frame', { timeout: 30_000 }, () => {
  it('shows the account with its centre, the four menus and the tabs of the current menu', async () => {
    await mountAt('/trade')
    expect(router.currentRoute.value.fullPath).toBe('/trade/regular-transaction')
    expect(wrapper.find('[data-field="nav-account"]').text()).toBe('100001 (双中心)')
    expect(texts('.menu-title')).toEqual(['交易', '算法', '账户', '设置'])
    expect(texts('.menu-item.active .menu-title')).toEqual(['交易'])
    expect(texts('.tag')).toEqual(['普通交易', '通用回购逆回购'])
    expect(texts('.tag.active')).toEqual(['普通交易'])
  })

  it('swallows F5, Tab and Ctrl+Shift+R but not ordinary keys', async () => {
    await mountAt('/trade')
    expect(press('F5').defaultPrevented).toBe(true)
    expect(press('Tab').defaultPrevented).toBe(true)
    expect(press('R', { ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(true)
    expect(press('a').defaultPrevented).toBe(false)
  })

  it('a hot key of a screen in another menu switches menu, tabs and screen', async () => {
    await mountAt('/trade')
    const event = press('3', { code: 'Digit3', ctrlKey: true })
    expect(event.defaultPrevented).toBe(true)
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/account/storequery'), { timeout: 10_000 })
    await flushPromises()
    expect(texts('.menu-item.active .menu-title')).toEqual(['账户'])
    expect(texts('.tag')).toEqual(['Dovrem与主柜划拨', '持仓查询', '委托查询', '成交查询'])
    expect(texts('.tag.active')).toEqual(['持仓查询'])
    expect(wrapper.find('[data-screen="stub"]').text()).toContain('持仓查询')
    // a binding to a menu that does not exist goes nowhere
    press('9', { code: 'Digit9', ctrlKey: true })
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/account/storequery')
  })

  it('hot keys do not fire while typing in a field', async () => {
    await mountAt('/trade')
    const input = document.createElement('input')
    document.body.appendChild(input)
    input.focus()
    expect(press('3', { code: 'Digit3', ctrlKey: true }, input).defaultPrevented).toBe(false)
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/trade/regular-transaction')
  })

  it('clicking a menu and a tab navigates', async () => {
    await mountAt('/trade')
    await wrapper.find('[data-menu="Setting"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/setting/system')
    await wrapper.find('[data-tab="SettingAccount"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/setting/settingAccount')
    expect(texts('.tag.active')).toEqual(['账户设置'])
  })

  it('after an account switch a screen visited before is built anew', async () => {
    await mountAt('/account/storequery')
    const first = wrapper.find('[data-screen="stub"]').element
    await router.push('/account/dealquery')
    await router.push('/account/storequery')
    await flushPromises()
    // kept alive: the same element comes back
    expect(wrapper.find('[data-screen="stub"]').element).toBe(first)
    pageBus.emit('account-switched')
    await flushPromises()
    expect(wrapper.find('[data-screen="stub"]').element).not.toBe(first)
  })

  it('the footer shows the three indexes until data arrives', async () => {
    await mountAt('/trade')
    expect(texts('.index-title')).toEqual(['上证', '深证', '创业'])
    expect(texts('.index-amount')).toEqual(['---', '---', '---'])
  })
})
