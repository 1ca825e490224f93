// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { ElMessage } from 'element-plus'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter } from '../../src/router/index'
import SystemSettings from '../../src/screens/settings/SystemSettings.vue'
import { UpdateManager, type UpdateBackend } from '../../src/screens/update/updateManager'
import { useSettingStore } from '../../src/stores/setting'
import { useUpdateStore } from '../../src/stores/update'
import { installFakeNative, removeFakeNative, type FakeNative } from '../core/fakeNative'

vi.mock('../../src/core/buildSettings', () => ({
  APP_VERSION: '1.7.9',
  BROKER_CONFIG_URL: 'http://127.0.0.1:1004/security.json',
  SERVER_PUBLIC_KEY_PEM: '',
  HANDSHAKE_TEXT: '0123456789',
}))

let fake: FakeNative
let wrapper: VueWrapper
let autostart: boolean
let picked: string | null

const body = () => document.body
const storedSetting = () => fake.kv.get('setting') as Record<string, unknown> | undefined
const fontVar = (base: number) => document.documentElement.style.getPropertyValue(`--font-size-${base}`)

function backend(check: UpdateBackend['check']): UpdateBackend {
  return { check, download: async () => {}, install: async () => {}, restart: async () => {} }
}

async function open(stored: Record<string, unknown> = {}, manager?: UpdateManager) {
  useSettingStore().initSetting(stored)
  const router = createAppRouter(createMemoryHistory())
  wrapper = mount(SystemSettings, {
    attachTo: document.body,
    props: manager ? { updateManager: manager } : {},
    global: { plugins: [router] },
  })
  await flushPromises()
}

async function click(selector: string) {
  const el = body().querySelector<HTMLElement>(selector)
  if (!el) throw new Error(`no ${selector}`)
  el.click()
  await flushPromises()
}

async function section(id: string) {
  await click(`.section-item[data-section="${id}"]`)
}

async function typeAndLeave(selector: string, value: string) {
  const input = body().querySelector<HTMLInputElement>(`${selector} input`)!
  input.focus()
  input.value = value
  input.dispatchEvent(new Event('input'))
  input.dispatchEvent(new Event('change'))
  await flushPromises()
  input.dispatchEvent(new FocusEvent('blur'))
  await flushPromises()
}

beforeEach(() => {
  setActivePinia(createPinia())
  fake = installFakeNative()
  autostart = false
  picked = null
  fake.handlers['plugin:autostart|is_enabled'] = () => autostart
  fake.handlers['plugin:autostart|enable'] = () => ((autostart = true), null)
  fake.handlers['plugin:autostart|disable'] = () => ((autostart = false), null)
  fake.handlers['plugin:dialog|open'] = () => picked
  document.documentElement.removeAttribute('style')
})

afterEach(async () => {
  // A message left to its own timer would close after this file's page is
  // gone, and its leave transition would then find no animation frames.
  ElMessage.closeAll()
  await new Promise((resolve) => setTimeout(resolve, 50))
  wrapper?.unmount()
  removeFakeNative()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('system settings', { timeout: 30_000 }, () => {
  it('lists the sections, starts on the general one and switches only what is visible', async () => {
    await open()
    expect([...body().querySelectorAll('.section-item')].map((li) => li.textContent!.trim())).toEqual([
      '通用设置',
      '通讯参数',
      '交易设置',
      '软件更新',
      '快捷键设置',
    ])
    const visible = () =>
      [...body().querySelectorAll<HTMLElement>('.section')].filter((s) => s.style.display !== 'none')
        .map((s) => [...s.classList].find((c) => c.startsWith('section-')))
    expect(visible()).toEqual(['section-general'])
    await section('trade')
    expect(visible()).toEqual(['section-trade'])
    // All sections exist from the start.
    expect(body().querySelectorAll('.section')).toHaveLength(5)
  })

  it.each([
    [130, '120%', '17px'],
    ['abc', '100%', '14px'],
  ])('a stored font scale of %j shows %s and sets the 14 px size to %s', async (stored, shown, px) => {
    await open({ fontScale: stored })
    expect(body().querySelector('.font-scale')!.textContent).toContain(shown)
    expect(fontVar(14)).toBe(px)
  })

  it('a chosen font scale is applied and stored', async () => {
    await open()
    const select = wrapper.findAllComponents({ name: 'ElSelect' }).find((s) => s.classes().includes('font-scale'))!
    select.vm.$emit('update:modelValue', 110)
    await flushPromises()
    expect([11, 12, 13, 14, 16, 18, 28].map(fontVar)).toEqual(['12px', '13px', '14px', '15px', '18px', '20px', '31px'])
    expect(storedSetting()).toMatchObject({ fontScale: 110 })
    expect(fake.kv.has('hotkeys')).toBe(true)
  })

  it('stores the saving days and idle minutes when the field loses focus, bounded', async () => {
    await open()
    await typeAndLeave('.save-days', '3')
    expect(storedSetting()).toMatchObject({ maxSaveDays: 3 })
    await typeAndLeave('.save-days', '12')
    expect(useSettingStore().setting.maxSaveDays).toBe(7)
    expect(storedSetting()).toMatchObject({ maxSaveDays: 7 })

    await section('network')
    await typeAndLeave('.idle-minutes', '0')
    expect(storedSetting()).toMatchObject({ maxNoActionTime: 0 })
    await typeAndLeave('.idle-minutes', '45')
    expect(storedSetting()).toMatchObject({ maxNoActionTime: 45 })
  })

  it('stores a picked folder and keeps the old one when the pick is cancelled', async () => {
    await open({ exportPath: '/home/u/old' })
    picked = '/home/u/exports'
    await click('.pick-export')
    expect(fake.callsOf('plugin:dialog|open').at(-1)).toMatchObject({
      options: { directory: true, multiple: false, defaultPath: '/home/u/old' },
    })
    expect(storedSetting()).toMatchObject({ exportPath: '/home/u/exports' })
    expect(body().querySelector<HTMLInputElement>('.export-path input')!.value).toBe('/home/u/exports')

    picked = null
    await click('.pick-import')
    await click('.pick-export')
    expect(useSettingStore().setting).toMatchObject({ exportPath: '/home/u/exports', importPath: '' })
    fake.handlers['plugin:dialog|open'] = () => {
      throw 'dialog failed'
    }
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await click('.pick-import')
    expect(useSettingStore().setting.importPath).toBe('')
  })

  it('shows whether the program starts at log-on and switches it with the check box', async () => {
    autostart = true
    await open({ autoRun: false })
    const box = () => body().querySelector('.auto-run')!
    expect(box().classList).toContain('is-checked')
    await click('.auto-run input')
    expect(autostart).toBe(false)
    expect(storedSetting()).toMatchObject({ autoRun: false })
    await click('.auto-run input')
    expect(autostart).toBe(true)
    expect(storedSetting()).toMatchObject({ autoRun: true })

    // A switch that fails leaves the box showing what is really set.
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.handlers['plugin:autostart|disable'] = () => {
      throw 'permission denied'
    }
    await click('.auto-run input')
    expect(storedSetting()).toMatchObject({ autoRun: true })
    expect(box().classList).toContain('is-checked')
  })

  it('stores each trading switch when it changes', async () => {
    await open()
    await section('trade')
    const labels = [...body().querySelectorAll('.section-trade .el-form-item__label')].map((l) => l.textContent)
    expect(labels[2]).toBe('双击撤单. 委托列表中， 允许双击直接撤单')
    expect(body().querySelector('.trade-singleTradeAck')!.classList).toContain('is-checked')
    await click('.trade-singleTradeAck input')
    await click('.trade-allowDoubleClickCancel input')
    expect(storedSetting()).toMatchObject({ singleTradeAck: false, allowDoubleClickCancel: true, successOrderNotify: false })
  })

  it('an unwritable store leaves the change in place', async () => {
    await open()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.handlers.db_set = () => {
      throw '锁定数据库失败: busy'
    }
    await section('trade')
    await click('.trade-successCancelNotify input')
    expect(useSettingStore().setting.successCancelNotify).toBe(true)
  })
})

describe('software update', { timeout: 30_000 }, () => {
  const tag = () => body().querySelector('.update-status')!.textContent
  const toasts = () => [...body().querySelectorAll('.el-message')].map((m) => m.textContent!.trim())

  it('shows the version and reports a check that finds nothing or fails', async () => {
    let answer: () => Promise<null> = async () => null
    await open({}, new UpdateManager(backend(() => answer())))
    await section('update')
    expect(body().querySelector('.current-version')!.textContent).toBe('v1.7.9')
    expect(tag()).toBe(' 已是最新版本 ')
    expect(body().querySelector('.update-details')).toBeNull()
    await click('.check-update')
    expect(toasts()).toContain('当前已是最新版本')
    answer = () => Promise.reject('请求超时')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await click('.check-update')
    expect(toasts()).toContain('检查更新失败，请稍后重试')
    expect(useUpdateStore().hasUpdate).toBe(false)
  })

  it('shows the caption and spinner while checking', async () => {
    let finish: (v: null) => void = () => {}
    await open({}, new UpdateManager(backend(() => new Promise((resolve) => (finish = resolve)))))
    await section('update')
    await click('.check-update')
    const button = body().querySelector('.check-update')!
    expect(button.textContent!.trim()).toBe('检查中...')
    expect(button.classList).toContain('is-loading')
    finish(null)
    await flushPromises()
    expect(button.textContent!.trim()).toBe('检查更新')
  })

  it('keeps a found update in the store and opens its details, never forced', async () => {
    const manifest = { version: '1.9.0', minimumVersion: '1.8.0', notes: 'a,b' }
    await open({}, new UpdateManager(backend(async () => ({ rid: 3, currentVersion: '1.7.9', version: '1.9.0', rawJson: manifest }))))
    await section('update')
    await click('.check-update')
    expect(useUpdateStore().updateInfo).toEqual(manifest)
    expect(tag()).toBe(' 发现新版本 v1.9.0')
    await click('.update-details')
    const dialog = body().querySelector('.update-dialog')!
    expect(dialog.querySelector('.el-dialog__title')!.textContent).toBe('发现新版本')
    expect([...dialog.querySelectorAll('button')].map((b) => b.textContent!.trim())).not.toContain('退出应用')
  })

  it('a known update without a version shows the plain text', async () => {
    await open()
    useUpdateStore().saveUpdateInfo({ notes: 'x' })
    await section('update')
    await flushPromises()
    expect(tag()).toBe(' 发现新版本 ')
  })
})

describe('hot-key section', { timeout: 30_000 }, () => {
  const node = (id: string) => body().querySelector<HTMLElement>(`.hotkey-node[data-id="${id}"]`)!
  const active = () => [...body().querySelectorAll('.hotkey-choice.is-active')].map((li) => li.textContent!.trim())

  it('assigns, refuses a taken combination and clears', async () => {
    await open()
    useSettingStore().hotkeys.AlgoTrade = {
      mainmenu: 'Algorithm',
      path: '/algorithm/algoTrade',
      key: 'alt | option+a',
      hotkey: 'alt+a,option+a',
    }
    await section('hotkey')
    await flushPromises()
    expect(body().querySelector('.hotkey-title')!.textContent).toBe(' 设定快捷组合键 ')
    expect(node('menu:Trade').textContent).toContain('交易')
    expect(node('AlgoTrade').textContent).toContain('alt | option+a')

    node('AlgoTrade').click()
    await flushPromises()
    expect(active()).toEqual(['alt | option', 'a'])
    expect(body().querySelector('.hotkey-clear')!.textContent).toBe(' 取消快捷键 ')
    // A menu is not a screen: choosing it changes nothing.
    node('menu:Trade').click()
    await flushPromises()
    const current = () => body().querySelector('.el-tree-node.is-current > .el-tree-node__content .hotkey-node')!.getAttribute('data-id')
    expect(current()).toBe('AlgoTrade')
    expect(active()).toEqual(['alt | option', 'a'])

    node('RegularTransaction').click()
    await flushPromises()
    expect(active()).toEqual([])
    expect(body().querySelector('.hotkey-clear')).toBeNull()
    await click('.hotkey-choice[data-modifier="ctrl | command"]')
    await click('.hotkey-choice[data-key="5"]')
    expect(useSettingStore().hotkeys.RegularTransaction).toEqual({
      mainmenu: 'Trade',
      path: '/trade/regular-transaction',
      key: 'ctrl | command+5',
      hotkey: 'ctrl+5,command+5',
    })
    expect((fake.kv.get('hotkeys') as Record<string, unknown>).RegularTransaction).toBeTruthy()
    expect(node('RegularTransaction').textContent).toContain('ctrl | command+5')

    // With the key still chosen, another modifier is a new combination at once.
    await click('.hotkey-choice[data-modifier="alt | option"]')
    expect(useSettingStore().hotkeys.RegularTransaction!.hotkey).toBe('alt+5,option+5')
    await click('.hotkey-choice[data-key="a"]')
    await vi.waitFor(() => expect(body().querySelector('.hotkey-error-dialog')).toBeTruthy())
    expect(body().querySelector('.hotkey-error-dialog')!.textContent).toContain('alt | option+a已被占用')
    expect(active()).toEqual(['alt | option', '5'])
    expect(useSettingStore().hotkeys.RegularTransaction!.key).toBe('alt | option+5')
    expect(useSettingStore().hotkeys.AlgoTrade!.key).toBe('alt | option+a')

    await click('.hotkey-clear')
    expect(useSettingStore().hotkeys.RegularTransaction).toMatchObject({ key: '', hotkey: '' })
    expect(active()).toEqual([])
    expect(body().querySelector('.hotkey-clear')).toBeNull()
  })
})
