// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import type { GridApi } from 'ag-grid-community'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import GridView from '../../src/components/grid/GridView.vue'
import type { SavedAccount } from '../../src/core/clusters'
import { createAppRouter } from '../../src/router/index'
import AccountSettings from '../../src/screens/settings/AccountSettings.vue'
import { useAppStore } from '../../src/stores/app'
import { installFakeNative, removeFakeNative, type FakeNative } from '../core/fakeNative'

vi.mock('../../src/core/buildSettings', () => ({
  APP_VERSION: '1.7.9',
  BROKER_CONFIG_URL: 'http://127.0.0.1:1004/security.json',
  SERVER_PUBLIC_KEY_PEM: '',
  HANDSHAKE_TEXT: '0123456789',
}))

type Row = Record<string, unknown>

const BROKERS = [
  { id: 7, name: '模拟证券', sites: [] },
  { id: 8, name: '演示证券', sites: [] },
]

const ACCOUNTS = (): SavedAccount[] => [
  { securityId: 7, account: '100001', password: 'pw1', pubKey: 'K1', cluster: 3 },
  { securityId: 8, account: '100001', password: '', pubKey: 'K2', cluster: null },
  { securityId: 8, account: '200002', password: 'pw3', pubKey: 'K3', cluster: 2 },
]

let fake: FakeNative
let wrapper: VueWrapper

const body = () => document.body

async function open(query: Record<string, string> = {}, accounts = ACCOUNTS()) {
  const app = useAppStore()
  app.securitys = JSON.parse(JSON.stringify(BROKERS))
  app.accounts = accounts
  const router = createAppRouter(createMemoryHistory())
  await router.push({ path: '/setting/settingAccount', query })
  wrapper = mount(AccountSettings, { attachTo: document.body, global: { plugins: [router] } })
  await flushPromises()
  await vi.waitFor(() => expect(gridApi()).toBeTruthy())
  await flushPromises()
}

const gridApi = () => (wrapper.findComponent(GridView).vm as unknown as { api: GridApi<Row> | null }).api
function shownIds(): string[] {
  const out: string[] = []
  gridApi()!.forEachNodeAfterFilterAndSort((n) => out.push(String(n.data!.id)))
  return out
}
const selectedIds = () => gridApi()!.getSelectedRows().map((r) => String(r.id))

const deleteDisabled = () => body().querySelector<HTMLButtonElement>('.delete-accounts')!.disabled

async function select(...ids: string[]) {
  for (const id of ids) gridApi()!.getRowNode(id)!.setSelected(true)
  // The grid reports the selection on its own schedule.
  await vi.waitFor(() => expect(deleteDisabled()).toBe(false))
}

async function click(selector: string, root: ParentNode = body()) {
  const el = root.querySelector<HTMLElement>(selector)
  if (!el) throw new Error(`no ${selector}`)
  el.click()
  await flushPromises()
}

const messageBox = () => body().querySelector<HTMLElement>('.el-message-box')
async function answerBox(button: 'confirm' | 'cancel') {
  await vi.waitFor(() => expect(messageBox()).toBeTruthy())
  const buttons = [...messageBox()!.querySelectorAll<HTMLElement>('.el-message-box__btns button')]
  const target = button === 'confirm' ? buttons.find((b) => b.classList.contains('el-button--primary')) : buttons[0]
  target!.click()
  await flushPromises()
  await vi.waitFor(() => expect(messageBox()).toBeNull(), { timeout: 2000 })
}

async function pickSelect(selectClass: string, value: unknown) {
  const select = wrapper.findAllComponents({ name: 'ElSelect' }).find((s) => s.classes().includes(selectClass))!
  select.vm.$emit('update:modelValue', value)
  await flushPromises()
}

async function type(selector: string, value: string) {
  const input = body().querySelector<HTMLInputElement>(`${selector} input`)!
  input.value = value
  input.dispatchEvent(new Event('input'))
  await flushPromises()
}

const dialog = () => body().querySelector<HTMLElement>('.account-dialog')
const storedAccounts = () => fake.kv.get('accounts') as Record<string, unknown>[] | undefined

beforeEach(() => {
  setActivePinia(createPinia())
  fake = installFakeNative()
  fake.handlers.secret_seal = ({ plain }) => `S(${plain as string})`
})

afterEach(() => {
  wrapper?.unmount()
  removeFakeNative()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('account settings', { timeout: 30_000 }, () => {
  it('lists every account with its broker and centre and warns about those without a centre', async () => {
    await open()
    await vi.waitFor(() => expect(messageBox()).toBeTruthy())
    expect(messageBox()!.querySelector('.el-message-box__title')!.textContent).toBe('未配置中心归属')
    expect(messageBox()!.textContent).toContain('检测到 1 个账户尚未配置所属中心，请及时编辑配置。')
    expect([...messageBox()!.querySelectorAll('button')].map((b) => b.textContent!.trim())).toEqual(
      expect.arrayContaining(['知道了', '取消']),
    )
    await answerBox('confirm')

    expect(shownIds()).toEqual(['7_100001', '8_100001', '8_200002'])
    const api = gridApi()!
    expect(api.getColumnDefs()!.map((c) => (c as { headerName?: string }).headerName)).toEqual([
      '交易账户',
      '证券公司',
      '所属中心',
      '操作',
    ])
    const cells = [...body().querySelectorAll('.ag-row[row-id="8_100001"] .ag-cell')].map((c) => c.textContent)
    expect(cells).toEqual(expect.arrayContaining(['演示证券', '待配置', '编辑']))
    // Nothing secret reaches the page's list.
    expect(body().textContent).not.toMatch(/pw1|pw3|K1/)
    expect(deleteDisabled()).toBe(true)
  })

  it('filters by broker and clears the selection on every filter change', async () => {
    await open({}, ACCOUNTS().map((a) => ({ ...a, cluster: 1 })))
    expect(messageBox()).toBeNull()
    await select('7_100001')
    await pickSelect('broker-filter', 8)
    expect(shownIds()).toEqual(['8_100001', '8_200002'])
    expect(selectedIds()).toEqual([])
    await vi.waitFor(() => expect(deleteDisabled()).toBe(true))
    await select('8_200002')
    await pickSelect('broker-filter', undefined)
    expect(shownIds()).toHaveLength(3)
    expect(selectedIds()).toEqual([])
  })

  it('deletes the selected accounts from the grid and the stored list after the question', async () => {
    await open({}, ACCOUNTS().map((a) => ({ ...a, cluster: 1 })))
    await select('7_100001', '8_200002')
    await click('.delete-accounts')
    await vi.waitFor(() => expect(messageBox()).toBeTruthy())
    expect(messageBox()!.querySelector('.el-message-box__title')!.textContent).toBe('删除账户')
    expect(messageBox()!.textContent).toContain('确认删除选中的 2 个账户？')
    await answerBox('cancel')
    expect(shownIds()).toHaveLength(3)
    expect(storedAccounts()).toBeUndefined()

    await click('.delete-accounts')
    await answerBox('confirm')
    await vi.waitFor(() => expect(shownIds()).toEqual(['8_100001']))
    expect(selectedIds()).toEqual([])
    expect(useAppStore().accounts.map((a) => `${a.securityId}_${a.account}`)).toEqual(['8_100001'])
    expect(storedAccounts()).toEqual([
      { securityId: 8, account: '100001', password: '', pubKey: '', cluster: 1, sealed: { pubKey: 'S(K2)' } },
    ])
  })

  it('adds an account with a sealed password and refuses a duplicate under the same broker', async () => {
    await open({}, ACCOUNTS().map((a) => ({ ...a, cluster: 1 })))
    await pickSelect('broker-filter', 8)
    await click('.add-account')
    expect(dialog()!.querySelector('.el-dialog__title')!.textContent).toBe('添加账户')
    expect([...dialog()!.querySelectorAll('.el-dialog__footer button')].map((b) => b.textContent!.trim())).toEqual([
      '取消',
      '确认新增',
    ])
    expect(dialog()!.querySelector('.el-dialog__headerbtn')).toBeNull()

    // Every rule is checked on confirmation.
    await click('.account-confirm', dialog()!)
    await new Promise((r) => setTimeout(r, 150))
    expect(dialog()!.textContent).toContain('请输入账号')
    expect(dialog()!.textContent).toContain('请输入或导入密钥')
    expect(dialog()!.textContent).toContain('请选择账户所需中心')

    await type('.account-number', '200002')
    await type('.account-key', 'KEY9')
    await pickSelect('account-centre', 2)
    await click('.save-password input')
    await type('.account-password', 'secret9')
    await click('.account-confirm', dialog()!)
    await vi.waitFor(() => expect(messageBox()).toBeTruthy())
    expect(messageBox()!.querySelector('.el-message-box__title')!.textContent).toBe('错误提示')
    expect(messageBox()!.textContent).toContain('该券商下已存在相同账号')
    // A second error waits until the first is closed.
    await click('.account-confirm', dialog()!)
    expect(body().querySelectorAll('.el-message-box')).toHaveLength(1)
    await answerBox('confirm')
    expect(storedAccounts()).toBeUndefined()

    await type('.account-number', '300003')
    await click('.account-confirm', dialog()!)
    expect(useAppStore().accounts[0]).toEqual({ securityId: 8, account: '300003', cluster: 2, password: 'secret9', pubKey: 'KEY9' })
    expect(storedAccounts()![0]).toEqual({
      securityId: 8,
      account: '300003',
      cluster: 2,
      password: '',
      pubKey: '',
      sealed: { password: 'S(secret9)', pubKey: 'S(KEY9)' },
    })
    expect(JSON.stringify(storedAccounts())).not.toContain('"secret9"')
    await vi.waitFor(() => expect(shownIds()).toEqual(['8_300003', '8_100001', '8_200002']))
    await vi.waitFor(() => expect(dialog()!.closest<HTMLElement>('.el-overlay')!.style.display).toBe('none'))
  })

  it('edits a row from its link; the broker cannot change', async () => {
    await open({}, ACCOUNTS().map((a) => ({ ...a, cluster: a.cluster ?? 1 })))
    await click('.ag-row[row-id="8_200002"] .account-edit')
    expect(dialog()!.querySelector('.el-dialog__title')!.textContent).toBe('编辑账户')
    expect([...dialog()!.querySelectorAll('.el-dialog__footer button')].map((b) => b.textContent!.trim())).toEqual(['取消', '确认'])
    expect(body().querySelector<HTMLInputElement>('.account-number input')!.value).toBe('200002')
    expect(body().querySelector('.account-broker .is-disabled, .account-broker.is-disabled')).toBeTruthy()
    // The saved key is in the form but never shown as text.
    expect(body().querySelector<HTMLInputElement>('.account-key input')!.type).toBe('password')
    await type('.account-number', '200009')
    await pickSelect('account-centre', 3)
    await click('.account-confirm', dialog()!)
    expect(useAppStore().accounts[2]).toEqual({ securityId: 8, account: '200009', password: 'pw3', pubKey: 'K3', cluster: 3 })
    expect(storedAccounts()![2]).toMatchObject({ account: '200009', cluster: 3, sealed: { password: 'S(pw3)', pubKey: 'S(K3)' } })
    await vi.waitFor(() => expect(shownIds()).toContain('8_200009'))
  })

  it('an account removed meanwhile cannot be edited', async () => {
    await open({}, ACCOUNTS().map((a) => ({ ...a, cluster: 1 })))
    await click('.ag-row[row-id="8_200002"] .account-edit')
    useAppStore().accounts = useAppStore().accounts.filter((a) => a.account !== '200002')
    await flushPromises()
    await click('.account-confirm', dialog()!)
    await vi.waitFor(() => expect(messageBox()).toBeTruthy())
    expect(messageBox()!.textContent).toContain('未找到要编辑的交易账户')
    expect(storedAccounts()).toBeUndefined()
  })

  it('imports a .pem key and refuses other files with an in-page dialog', async () => {
    let pickedPath = '/keys/user.txt'
    fake.handlers['plugin:dialog|open'] = () => pickedPath
    fake.handlers['plugin:fs|read_text_file'] = ({ path }) => {
      if (path === '/keys/broken.pem') throw 'failed to read file'
      return '-----BEGIN PUBLIC KEY-----\nAB CD\nEF\n-----END PUBLIC KEY-----\n'
    }
    await open({}, ACCOUNTS().map((a) => ({ ...a, cluster: 1 })))
    await click('.add-account')
    await click('.import-button', dialog()!)
    await vi.waitFor(() => expect(messageBox()).toBeTruthy())
    expect(messageBox()!.querySelector('.el-message-box__title')!.textContent).toBe('导入失败')
    expect(messageBox()!.textContent).toContain('文件格式仅支持.pem')
    await answerBox('confirm')

    pickedPath = '/keys/broken.pem'
    await click('.import-button', dialog()!)
    await vi.waitFor(() => expect(messageBox()).toBeTruthy())
    expect(messageBox()!.textContent).toContain('读取密钥失败')
    await answerBox('confirm')

    pickedPath = '/keys/user.pem'
    await click('.import-button', dialog()!)
    expect(body().querySelector<HTMLInputElement>('.account-key input')!.value).toBe('ABCDEF')
  })

  it('selects the row a link names and brings it into view', async () => {
    const errors = vi.spyOn(console, 'error')
    await open({ account: '200002', securityId: '8' }, ACCOUNTS().map((a) => ({ ...a, cluster: 1 })))
    await vi.waitFor(() => expect(selectedIds()).toEqual(['8_200002']))
    expect(errors).not.toHaveBeenCalled()
  })

  it('tries once more 300 ms later when the linked row is not there yet', async () => {
    await open({ account: '400004', securityId: '7' }, ACCOUNTS().map((a) => ({ ...a, cluster: 1 })))
    expect(selectedIds()).toEqual([])
    useAppStore().accounts = [{ securityId: 7, account: '400004', password: '', pubKey: 'K4', cluster: 1 }, ...useAppStore().accounts]
    await vi.waitFor(() => expect(selectedIds()).toEqual(['7_400004']), { timeout: 2000 })
  })
})
