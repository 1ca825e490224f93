// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import LoginSettingScreen from '../../src/screens/login-setting/LoginSettingScreen.vue'
import { installFakeNative, removeFakeNative, type FakeNative } from '../core/fakeNative'

// The build settings read files that only the full build provides.
vi.mock('../../src/core/buildSettings', () => ({
  APP_VERSION: '1.7.9',
  BROKER_CONFIG_URL: 'http://127.0.0.1:1004/security.json',
  SERVER_PUBLIC_KEY_PEM: '',
  HANDSHAKE_TEXT: '0123456789',
}))

let fake: FakeNative
let wrapper: VueWrapper
let asked: { message: string; title?: string; kind?: string; yes?: string; no?: string }[]
let told: { message: string; title?: string; kind?: string }[]
let answer: boolean

const BROKERS = [
  { id: 7, name: '模拟证券', sites: [{ name: '上海一', ip: '10.0.0.1', port: 9001, cluster: 1 }] },
  { id: 8, name: '演示证券', sites: [{ name: '深圳二', ip: '10.0.0.2', port: 9002, cluster: 'shenzhen' }] },
]
const A1 = { securityId: 7, account: '100001', password: 'pw1', pubKey: 'K1', cluster: 3 }
const A2 = { securityId: 8, account: '100002', password: '', pubKey: 'K2', cluster: 2 }

function initData(over: Record<string, unknown> = {}) {
  return {
    router: 3,
    securityData: BROKERS,
    accountData: [A1, A2],
    clientIdValue: 0,
    verificationValue: false,
    security: 7,
    account: '100001',
    editAccount: false,
    addAccount: false,
    ...over,
  }
}

async function open(over: Record<string, unknown> = {}) {
  wrapper = mount(LoginSettingScreen, { attachTo: document.body })
  await flushPromises()
  fake.deliver('init-data', initData(over))
  await flushPromises()
  // The panels load when the first one is shown.
  if ((over.router ?? 3) !== 0) await vi.waitFor(() => expect(body().querySelector('.setting-panel > *')).not.toBeNull())
}

const body = () => document.body
const button = (selector: string) => body().querySelector<HTMLButtonElement>(selector)
const footerText = () => body().querySelector('.setting-footer')!.textContent!.trim()
const rowTexts = () => [...body().querySelectorAll('.account-table tbody tr')].map((tr) => tr.textContent!.trim())
const checkedKeys = () =>
  [...body().querySelectorAll('.account-table .row-check.is-checked')].map((c) => c.getAttribute('data-key'))
const lastSaved = () => fake.eventsOf('save-settings').at(-1) as Record<string, unknown> | undefined

// The kit shows a field's message 100 ms after its state changes.
const shown = () => new Promise((resolve) => setTimeout(resolve, 150))

async function click(selector: string) {
  const el = body().querySelector<HTMLElement>(selector)
  if (!el) throw new Error(`no ${selector}`)
  el.click()
  await flushPromises()
}

async function clickInRow(account: string, selector: string) {
  const row = [...body().querySelectorAll<HTMLElement>('.account-table tbody tr')].find((tr) =>
    tr.textContent!.includes(account),
  )
  row!.querySelector<HTMLElement>(selector)!.click()
  await flushPromises()
}

async function type(selector: string, value: string) {
  const input = body().querySelector<HTMLInputElement>(`${selector} input`)!
  input.value = value
  input.dispatchEvent(new Event('input'))
  await flushPromises()
}

async function pick(selectClass: string, value: unknown) {
  const select = wrapper.findAllComponents({ name: 'ElSelect' }).find((s) => s.classes().includes(selectClass))!
  select.vm.$emit('update:modelValue', value)
  await flushPromises()
}

beforeEach(() => {
  setActivePinia(createPinia())
  fake = installFakeNative()
  fake.label = 'login-setting'
  asked = []
  told = []
  answer = true
  for (const cmd of ['set_window_size_and_zoom', 'set_enabled_window', 'focus_window', 'hide_window'])
    fake.handlers[cmd] = () => null
  fake.handlers.get_system_info = () => ['windows', 'x86_64']
  fake.handlers.secret_seal = ({ plain }) => `S(${plain as string})`
  fake.handlers['plugin:dialog|message'] = (a) => {
    told.push({ message: a.message as string, title: a.title as string, kind: a.kind as string })
    return null
  }
  fake.handlers['plugin:dialog|ask'] = (a) => {
    asked.push({
      message: a.message as string,
      title: a.title as string,
      kind: a.kind as string,
      yes: a.yesButtonLabel as string,
      no: a.noButtonLabel as string,
    })
    return answer
  }
})

afterEach(() => {
  wrapper?.unmount()
  removeFakeNative()
  document.body.innerHTML = ''
})

describe('login settings window', { timeout: 30_000 }, () => {
  it('sizes itself, then opens on the panel that init-data names', async () => {
    await open({ router: null })
    expect(fake.callsOf('set_window_size_and_zoom')).toEqual([{ label: 'login-setting', ratio: 1 }])
    expect(body().querySelector('.sidebar-item.active')!.textContent!.trim()).toBe('证券公司')
    expect([...body().querySelectorAll('.broker-table tbody tr')].map((tr) => tr.textContent)).toEqual([
      '模拟证券7',
      '演示证券8',
    ])
    await click('.sidebar-item[data-panel="2"]')
    expect([...body().querySelectorAll('.site-table tbody tr')].map((tr) => tr.textContent)).toEqual([
      '模拟证券上海一上海中心10.0.0.19001',
      '演示证券深圳二深圳中心10.0.0.29002',
    ])
    expect(footerText()).toBe('保存')
  })

  it('saves: writes the accounts sealed, sends the result, then hands the login window back', async () => {
    await open({ clientIdValue: '9', verificationValue: true })
    await click('.sidebar-item[data-panel="5"]')
    await click('.captcha-switch')
    await click('.save-button')
    const stored = fake.kv.get('accounts') as Record<string, unknown>[]
    expect(stored[0]).toMatchObject({ account: '100001', password: '', pubKey: '', sealed: { password: 'S(pw1)', pubKey: 'S(K1)' } })
    expect(JSON.stringify(stored)).not.toContain('"pw1"')
    expect(lastSaved()).toMatchObject({ security: 7, account: '100001', clientId: 9, verificationStatus: false })
    expect(lastSaved()!.securityData).toHaveLength(2)
    const order = fake.calls.map((c) => c.cmd).filter((c) => ['db_set', 'set_enabled_window', 'focus_window', 'hide_window'].includes(c))
    expect(order).toEqual(['db_set', 'set_enabled_window', 'focus_window', 'hide_window'])
    expect(fake.callsOf('hide_window')).toEqual([{ label: 'login-setting' }])
    expect(fake.callsOf('set_enabled_window')).toEqual([{ label: 'login', enabled: true }])
    expect(fake.callsOf('focus_window')).toEqual([{ label: 'login' }])
  })

  it('gives the focus back to the main window when that window opened it', async () => {
    await open({ router: 2, opener: 'main' })
    await click('.round-icon-button')
    expect(fake.callsOf('focus_window')).toEqual([{ label: 'main' }])
    expect(fake.callsOf('hide_window')).toEqual([{ label: 'login-setting' }])
  })

  it('a deletion closed away unsaved is back at the next opening', async () => {
    await open({ security: 8, account: null })
    answer = false
    await clickInRow('100002', '.delete-account')
    expect(asked).toEqual([{ message: '确认删除该账户？', title: '删除账户', kind: 'info', yes: '确定', no: '取消' }])
    expect(rowTexts()).toHaveLength(1)
    answer = true
    await clickInRow('100002', '.delete-account')
    expect(body().querySelector('.account-table')!.textContent).toContain('暂无配置')
    await click('.round-icon-button')
    expect(fake.callsOf('hide_window')).toHaveLength(1)
    expect(fake.callsOf('db_set')).toEqual([])
    expect(fake.eventsOf('save-settings')).toEqual([])
    fake.deliver('init-data', initData({ security: 8, account: null }))
    await flushPromises()
    expect(rowTexts()[0]).toContain('100002')
  })

  it('deleting the checked account clears the selection that goes back', async () => {
    await open()
    expect(checkedKeys()).toEqual(['7_100001'])
    await clickInRow('100001', '.delete-account')
    expect(checkedKeys()).toEqual([])
    await click('.save-button')
    expect(lastSaved()).toMatchObject({ security: 7, account: null, accounts: [A2] })
  })

  it('checking a row selects its broker and account; unchecking clears the account', async () => {
    await open()
    await pick('broker-filter', 8)
    expect(rowTexts()).toEqual([expect.stringContaining('100002')])
    await clickInRow('100002', '.row-check')
    expect(checkedKeys()).toEqual(['8_100002'])
    await click('.save-button')
    expect(lastSaved()).toMatchObject({ security: 8, account: '100002' })
    fake.deliver('init-data', initData())
    await flushPromises()
    await clickInRow('100001', '.row-check')
    expect(checkedKeys()).toEqual([])
    await click('.save-button')
    expect(lastSaved()).toMatchObject({ security: 7, account: null })
  })

  it('a cleared filter shows every account', async () => {
    await open()
    await pick('broker-filter', undefined)
    expect(rowTexts()).toHaveLength(2)
  })

  it('an unknown typed account opens the add form with its number and the filter’s broker', async () => {
    await open({ security: 8, account: 'NEW9', addAccount: true })
    expect(body().querySelector('.account-form-add')).not.toBeNull()
    expect(body().querySelector<HTMLInputElement>('.account-number input')!.value).toBe('NEW9')
    expect(body().querySelector('.account-broker')!.textContent).toContain('演示证券')
    expect(body().querySelector('.panel-crumbs')!.textContent).toContain('新增')
    expect(footerText()).toBe('确认新增')
    // a form that does not validate stays open
    await click('.confirm-button')
    await shown()
    expect(body().querySelector('.account-form')).not.toBeNull()
    expect(body().querySelector('.account-form')!.textContent).toContain('请选择账户所需中心')
    expect(body().querySelector('.account-form')!.textContent).toContain('请输入或导入密钥')
    await type('.account-key', 'KEY9')
    await pick('account-centre', 1)
    await click('.save-password')
    await type('.account-password', 'secret')
    await click('.confirm-button')
    expect(body().querySelector('.account-form')).toBeNull()
    expect(footerText()).toBe('保存')
    expect(rowTexts()[0]).toContain('NEW9')
    const saved = lastSaved()!
    expect(saved.accounts).toEqual([{ securityId: 8, account: 'NEW9', password: 'secret', pubKey: 'KEY9', cluster: 1 }, A1, A2])
    // an addition does not change the selection, and the window stays open
    expect(saved).toMatchObject({ security: 8, account: 'NEW9' })
    expect(fake.callsOf('hide_window')).toEqual([])
    expect((fake.kv.get('accounts') as Record<string, unknown>[])[0]).toMatchObject({ sealed: { password: 'S(secret)' } })
  })

  it('refuses a number its broker has already, keeping what was typed; another broker may have it', async () => {
    await open({ security: 7, account: null })
    await click('.add-account')
    await type('.account-number', '100001')
    await type('.account-key', 'K')
    await pick('account-centre', 2)
    await click('.confirm-button')
    expect(told).toEqual([{ message: '该券商下已存在相同账号', title: '错误提示', kind: 'error' }])
    expect(body().querySelector<HTMLInputElement>('.account-number input')!.value).toBe('100001')
    expect(fake.eventsOf('save-settings')).toEqual([])
    await pick('account-broker', 8)
    await click('.confirm-button')
    expect(lastSaved()!.accounts).toHaveLength(3)
  })

  it('refuses an account number with other than letters and digits', async () => {
    await open()
    await click('.add-account')
    await type('.account-number', '10-01')
    body().querySelector('.account-number input')!.dispatchEvent(new FocusEvent('blur'))
    await shown()
    expect(body().querySelector('.account-form')!.textContent).toContain('账号只能输入数字和字母')
  })

  it('editing the checked account’s number keeps it checked under the new key and selected', async () => {
    await open({ editAccount: true })
    expect(body().querySelector('.account-form-edit')).not.toBeNull()
    expect(footerText()).toBe('确认')
    expect(body().querySelector('.account-broker .is-disabled, .account-broker.is-disabled')).not.toBeNull()
    // the saved password shows, with its switch on
    expect(body().querySelector<HTMLInputElement>('.account-password input')!.value).toBe('pw1')
    await type('.account-number', '100009')
    await click('.confirm-button')
    expect(checkedKeys()).toEqual(['7_100009'])
    expect(lastSaved()).toMatchObject({
      security: 7,
      account: '100009',
      accounts: [{ ...A1, account: '100009' }, A2],
    })
  })

  it('the breadcrumb goes back to the list and brings "保存" back', async () => {
    await open()
    await clickInRow('100001', '.edit-account')
    expect(body().querySelector('.panel-crumbs')!.textContent).toContain('编辑')
    await click('.crumb-link')
    expect(body().querySelector('.account-form')).toBeNull()
    expect(footerText()).toBe('保存')
  })

  it('adding without brokers tells so', async () => {
    await open({ securityData: [], accountData: [] })
    await click('.add-account')
    expect(told).toEqual([{ message: '请先配置证券公司', title: '新增提示', kind: 'info' }])
    expect(body().querySelector('.account-form')).toBeNull()
  })

  it('warns about shown accounts without a centre each time the panel opens, but not over a form', async () => {
    const old = [
      { securityId: 7, account: 'O1', password: '', pubKey: 'K' },
      { securityId: 7, account: 'O2', password: '', pubKey: 'K', cluster: null },
      { securityId: 8, account: 'O3', password: '', pubKey: 'K' },
    ]
    await open({ accountData: old, account: null })
    const warning = { message: '2 个旧账户待配置所属中心，请编辑账户并选择上海、深圳或双中心。', title: '账户中心待配置', kind: 'warning' }
    expect(told).toEqual([warning])
    expect(rowTexts().map((t) => t.includes('待配置'))).toEqual([true, true])
    await click('.sidebar-item[data-panel="1"]')
    await click('.sidebar-item[data-panel="3"]')
    expect(told).toEqual([warning, warning])
    told.length = 0
    fake.deliver('init-data', initData({ accountData: old, account: 'O1', editAccount: true }))
    await flushPromises()
    expect(told).toEqual([])
  })

  it('imports a key only from a ".pem" file, the first markers and the white space removed', async () => {
    await open()
    await click('.add-account')
    fake.handlers['plugin:dialog|open'] = () => '/keys/user.PEM'
    await click('.import-button')
    expect(told).toEqual([{ message: '文件格式仅支持.pem', title: '导入失败', kind: 'error' }])
    fake.handlers['plugin:dialog|open'] = () => '/keys/user.pem'
    fake.handlers['plugin:fs|read_text_file'] = () => '-----BEGIN PUBLIC KEY-----\nMIIB\n CDE\n-----END PUBLIC KEY-----\n'
    await click('.import-button')
    expect(body().querySelector<HTMLInputElement>('.account-key input')!.value).toBe('MIIBCDE')
    fake.handlers['plugin:fs|read_text_file'] = () => {
      throw 'Failed to read file'
    }
    await click('.import-button')
    expect(told.at(-1)).toEqual({ message: '读取密钥失败', title: '导入失败', kind: 'error' })
  })

  it('keeps the client id within 0 to 255 and sends it back', async () => {
    await open({ router: 4, clientIdValue: 300 })
    const input = body().querySelector<HTMLInputElement>('.client-id-input input')!
    expect(input.value).toBe('255')
    expect(body().querySelector('.client-id-tip')!.textContent).toBe(' 客户端ID可用于定位下单的客户端，默认为0，范围0-255 ')
    input.value = '-5'
    input.dispatchEvent(new Event('input'))
    input.dispatchEvent(new Event('change'))
    await flushPromises()
    await click('.save-button')
    expect(lastSaved()).toMatchObject({ clientId: 0 })
  })

  it('a failed write of the accounts still sends the result', async () => {
    fake.handlers.secret_seal = () => {
      throw 'no key'
    }
    await open()
    await click('.save-button')
    expect(fake.kv.has('accounts')).toBe(false)
    expect(lastSaved()).toMatchObject({ accounts: [A1, A2] })
  })

  it('stops listening to init-data when it unmounts', async () => {
    await open()
    expect(fake.listenerCount('init-data')).toBe(1)
    wrapper.unmount()
    expect(fake.listenerCount('init-data')).toBe(0)
  })

  it('hides the close button on macOS', async () => {
    fake.handlers.get_system_info = () => ['macos', 'aarch64']
    await open()
    expect(button('.round-icon-button')).toBeNull()
  })
})
