// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { globalIcons } from '../../../src/screens/common/icons'
import SwitchAccountDialog from '../../../src/screens/main/SwitchAccountDialog.vue'
import { useAppStore } from '../../../src/stores/app'
import { useUserStore } from '../../../src/stores/user'
import { installFakeNative, removeFakeNative, type FakeNative } from '../../core/fakeNative'

vi.mock('../../../src/core/buildSettings', () => ({
  APP_VERSION: '1.7.9',
  BROKER_CONFIG_URL: 'http://127.0.0.1:1004/security.json',
  SERVER_PUBLIC_KEY_PEM: '',
  HANDSHAKE_TEXT: '0123456789',
}))

const messages = vi.hoisted(() => [] as string[][])
vi.mock('element-plus', async (original) => {
  const kit = (await original()) as Record<string, unknown>
  const record = (kind: string) => (text: string) => void messages.push([kind, text])
  return {
    ...kit,
    ElMessage: Object.assign(record('message'), { info: record('info'), success: record('success'), warning: record('warning'), error: record('error') }),
  }
})

let fake: FakeNative
let wrapper: VueWrapper

const SH = { name: '上海一', ip: '10.0.0.1', port: 9001, cluster: 1 }
const SZ = { name: '深圳一', ip: '10.0.0.2', port: 9002, cluster: 2 }

async function open(accounts: Record<string, unknown>[], site: string | string[] = ['1:10.0.0.1:9001', '1:10.0.0.2:9002']) {
  setActivePinia(createPinia())
  const app = useAppStore()
  app.securitys = [
    { id: 1, name: '模拟证券', sites: [SH, SZ] },
    { id: 2, name: '演示证券', sites: [] },
  ]
  app.security = 1
  app.site = site
  app.accounts = accounts as never
  useUserStore().setUserInfo({ username: '100001', clusters: [1, 2] })
  wrapper = mount(SwitchAccountDialog, {
    props: { modelValue: false },
    global: { components: globalIcons },
    attachTo: document.body,
  })
  await wrapper.setProps({ modelValue: true })
  await flushPromises()
  await nextTick()
}

const body = () => document.body
const buttonByText = (text: string) =>
  [...body().querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text)
const checkedRows = () =>
  [...body().querySelectorAll('.switch-table tbody tr')].filter((tr) => tr.querySelector('.is-checked')).map((tr) => tr.textContent)

async function clickRow(account: string) {
  const row = [...body().querySelectorAll<HTMLElement>('.switch-table tbody tr')].find((tr) => tr.textContent?.includes(account))
  row!.querySelector<HTMLElement>('.el-checkbox')!.click()
  await flushPromises()
}

/** Chooses sites through the component's own select model (the kit's popper is not needed here). */
async function chooseSites(values: string[]) {
  const select = wrapper.findComponent({ name: 'ElSelect' })
  select.vm.$emit('update:modelValue', values.length === 1 && !Array.isArray(select.props('modelValue')) ? values[0] : values)
  await flushPromises()
}

beforeEach(() => {
  fake = installFakeNative()
  fake.handlers.secret_seal = ({ plain }) => `S(${plain as string})`
  messages.length = 0
})

afterEach(() => {
  wrapper?.unmount()
  removeFakeNative()
  document.body.innerHTML = ''
})

const base = { securityId: 1, password: 'pw', pubKey: 'KEY' }

describe('account-switch dialog', { timeout: 30_000 }, () => {
  it('opens with the logged-in account checked and the current sites shown', async () => {
    await open([
      { ...base, account: '100009', cluster: 2 },
      { ...base, account: '100001', cluster: 3 },
    ])
    expect(checkedRows()).toHaveLength(1)
    expect(checkedRows()[0]).toContain('100001')
    expect(body().querySelector('.current-sites')!.textContent).toContain('上海一(10.0.0.1:9001)')
    expect(body().querySelector('.current-sites')!.textContent).toContain('深圳一(10.0.0.2:9002)')
  })

  it('confirming the current account and sites only tells so', async () => {
    await open([{ ...base, account: '100001', cluster: 3 }])
    await chooseSites(['1:10.0.0.2:9002', '1:10.0.0.1:9001'])
    buttonByText('确认切换')!.click()
    await flushPromises()
    expect(messages).toEqual([['info', '当前已是该账号和站点，无需切换']])
    expect(fake.eventsOf('switch-account')).toEqual([])
  })

  it('sends the switch, and closing after it tells the root', async () => {
    await open([
      { ...base, account: '100001', cluster: 3 },
      { ...base, account: '100009', cluster: 2, password: 'p9' },
    ])
    await clickRow('100009')
    expect(checkedRows()[0]).toContain('100009')
    buttonByText('确认切换')!.click()
    await flushPromises()
    expect(messages).toEqual([['warning', '请选择连接站点']])
    await chooseSites(['1:10.0.0.2:9002'])
    buttonByText('确认切换')!.click()
    await flushPromises()
    expect(fake.eventsOf('switch-account')).toEqual([
      {
        account: '100009',
        password: 'p9',
        securityValue: 1,
        sites: [{ cluster: 2, siteValue: '1:10.0.0.2:9002', url: '10.0.0.2:9002', siteName: '深圳一(10.0.0.2:9002)' }],
      },
    ])
    // a failed switch keeps the dialog; closing it asks the root to reconnect the old account
    fake.deliver('switch-account-result', { success: false, error: '连接深圳一站点失败', type: 'connect-failed' })
    await flushPromises()
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
    buttonByText('取消')!.click()
    await flushPromises()
    expect(fake.eventsOf('switch-dialog-closed')).toHaveLength(1)
    expect(wrapper.emitted('update:modelValue')).toEqual([[false]])
  })

  it('a successful result closes the dialog with a toast', async () => {
    await open([
      { ...base, account: '100001', cluster: 3 },
      { ...base, account: '100009', cluster: 1 },
    ])
    await clickRow('100009')
    await chooseSites(['1:10.0.0.1:9001'])
    buttonByText('确认切换')!.click()
    await flushPromises()
    fake.deliver('switch-account-result', { success: true })
    await flushPromises()
    expect(messages).toContainEqual(['success', '切换账号成功'])
    expect(wrapper.emitted('update:modelValue')).toEqual([[false]])
  })

  it('an account without a centre asks for it; one without sites points to site management', async () => {
    await open([
      { ...base, account: '100001', cluster: 3 },
      { ...base, account: '200001', securityId: 2, cluster: null },
    ])
    await clickRow('200001')
    buttonByText('确认切换')!.click()
    await flushPromises()
    expect(body().querySelector('.centre-dialog')).not.toBeNull()
    expect(fake.eventsOf('switch-account')).toEqual([])
    const centreSelect = wrapper.findAllComponents({ name: 'ElSelect' }).at(-1)!
    centreSelect.vm.$emit('update:modelValue', 1)
    await flushPromises()
    // broker 2 offers no site of that centre
    expect(body().querySelector('.centre-dialog')!.textContent).toContain('当前中心下暂无可用站点，请先前往站点管理配置')
    fake.handlers.show_window = () => null
    buttonByText('前往站点管理')!.click()
    await flushPromises()
    expect(useAppStore().accounts[1]!.cluster).toBe(1)
    expect(fake.callsOf('db_set').map((a) => a.key)).toContain('accounts')
    expect(fake.callsOf('show_window')).toEqual([{ label: 'login-setting' }])
    expect(fake.eventsOf('init-data')).toMatchObject([{ router: 2, security: 2 }])
  })

  it('an account without a password asks for it and sends the typed one', async () => {
    await open([
      { ...base, account: '100001', cluster: 3 },
      { ...base, account: '100009', cluster: 1, password: '' },
    ])
    await clickRow('100009')
    await chooseSites(['1:10.0.0.1:9001'])
    buttonByText('确认切换')!.click()
    await flushPromises()
    const dialog = body().querySelector('.supplement-dialog')!
    expect(dialog.textContent).toContain('账户密码')
    expect(dialog.textContent).not.toContain('账户密钥')
    expect(buttonByText('确定')!.disabled).toBe(true)
    const input = dialog.querySelector<HTMLInputElement>('input[type="password"]')!
    input.value = 'typed'
    input.dispatchEvent(new Event('input'))
    await flushPromises()
    buttonByText('确定')!.click()
    await flushPromises()
    expect(fake.eventsOf('switch-account')).toMatchObject([{ account: '100009', password: 'typed' }])
    // not remembered: the saved password stays empty
    expect(useAppStore().accounts[1]!.password).toBe('')
  })
})
