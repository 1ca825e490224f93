import { describe, expect, it } from 'vitest'
import type { Broker, SavedAccount } from '../../src/core/clusters'
import { draftFromData } from '../../src/screens/login-setting/accountForm'
import {
  accountRows,
  centreLabel,
  confirmAccountForm,
  deleteQuestion,
  editAccountData,
  errorDialogOnce,
  newAccountData,
  queryRowId,
  removeSelected,
  unconfiguredWarning,
} from '../../src/screens/settings/accountSettings'

const BROKERS: Broker[] = [
  { id: 7, name: '模拟证券', sites: [] },
  { id: 8, name: '演示证券', sites: [] },
]

const accounts = (): SavedAccount[] => [
  { securityId: 7, account: '100001', password: 'pw1', pubKey: 'K1', cluster: 3 },
  { securityId: 8, account: '100001', password: '', pubKey: 'K2', cluster: null },
  { securityId: 8, account: '200002', password: 'pw3', pubKey: 'K3', cluster: 2 },
]

describe('account rows', () => {
  it('gives each account its row id and broker name, without its secrets, filtered by broker', () => {
    const all = accountRows(accounts(), BROKERS, null)
    expect(all).toEqual([
      { id: '7_100001', securityId: 7, account: '100001', cluster: 3, brokerName: '模拟证券' },
      { id: '8_100001', securityId: 8, account: '100001', cluster: null, brokerName: '演示证券' },
      { id: '8_200002', securityId: 8, account: '200002', cluster: 2, brokerName: '演示证券' },
    ])
    expect(JSON.stringify(all)).not.toMatch(/pw1|K1/)
    expect(accountRows(accounts(), BROKERS, 8).map((r) => r.id)).toEqual(['8_100001', '8_200002'])
    expect(accountRows(accounts(), [], 7)[0]!.brokerName).toBe('')
  })

  it.each([
    [1, '上海中心'],
    [2, '深圳中心'],
    [3, '双中心'],
    [null, '待配置'],
    [undefined, '待配置'],
  ])('centre %j shows %s', (cluster, label) => {
    expect(centreLabel(cluster)).toBe(label)
  })

  it('warns about accounts without a centre', () => {
    expect(unconfiguredWarning(accounts())).toBe('检测到 1 个账户尚未配置所属中心，请及时编辑配置。')
    expect(unconfiguredWarning(accounts().filter((a) => a.cluster !== null))).toBeNull()
  })

  it('reads the row a link points at only from both query values', () => {
    expect(queryRowId({ account: '100001', securityId: '8' })).toBe('8_100001')
    expect(queryRowId({ account: ['200002'], securityId: ['8'] })).toBe('8_200002')
    expect(queryRowId({ account: '100001' })).toBeNull()
    expect(queryRowId({ securityId: '8', account: '' })).toBeNull()
  })
})

describe('deleting', () => {
  it('removes exactly the selected accounts (broker and number) from a copy', () => {
    const list = accounts()
    const left = removeSelected(list, [
      { securityId: 8, account: '100001' },
      { securityId: 8, account: '200002' },
    ])
    expect(left).toEqual([list[0]])
    expect(left[0]).not.toBe(list[0])
    expect(list).toHaveLength(3)
    expect(deleteQuestion(2)).toBe('确认删除选中的 2 个账户？')
  })
})

describe('the account form over the saved list', () => {
  it('starts an added account at the filtered broker, else the first, with nothing else filled in', () => {
    expect(newAccountData(BROKERS, 8)).toEqual({ securityId: 8, account: '', password: '', pubKey: '' })
    expect(newAccountData(BROKERS, null).securityId).toBe(7)
    expect(newAccountData([], null).securityId).toBeNull()
    expect(draftFromData(newAccountData(BROKERS, null))).toMatchObject({ account: null, savePassword: false })
  })

  it('adds in front; the same number is refused under the same broker only', () => {
    const data = newAccountData(BROKERS, 7)
    const draft = { ...draftFromData(data), account: '200002', pubKey: 'K9', cluster: 1 as const, password: 'typed' }
    const added = confirmAccountForm(accounts(), data, draft)
    expect('accounts' in added && added.accounts[0]).toEqual({
      securityId: 7,
      account: '200002',
      cluster: 1,
      password: '',
      pubKey: 'K9',
    })
    const withPassword = confirmAccountForm(accounts(), data, { ...draft, savePassword: true })
    expect('accounts' in withPassword && withPassword.accounts[0]!.password).toBe('typed')
    expect(confirmAccountForm(accounts(), data, { ...draft, account: '100001' })).toEqual({ error: '该券商下已存在相同账号' })
  })

  it('edits the account the row stands for, and reports one that went away', () => {
    const data = editAccountData(accounts(), { id: '8_100001' })!
    expect(data).toEqual({ securityId: 8, account: '100001', password: '', pubKey: 'K2', cluster: null })
    const draft = { ...draftFromData(data), account: '300003', cluster: 2 as const }
    const edited = confirmAccountForm(accounts(), data, draft)
    expect('accounts' in edited && edited.accounts.map((a) => `${a.securityId}_${a.account}_${a.cluster}`)).toEqual([
      '7_100001_3',
      '8_300003_2',
      '8_200002_2',
    ])
    expect(confirmAccountForm(accounts(), data, { ...draft, account: '200002' })).toEqual({ error: '该券商下已存在相同账号' })
    const gone = accounts().filter((a) => !(a.securityId === 8 && a.account === '100001'))
    expect(confirmAccountForm(gone, data, draft)).toEqual({ error: '未找到要编辑的交易账户' })
    expect(editAccountData(gone, { id: '8_100001' })).toBeNull()
  })
})

describe('error dialogs', () => {
  it('opens no second dialog while one is showing', async () => {
    const shown: string[] = []
    let close: () => void = () => {}
    const show = errorDialogOnce((text) => {
      shown.push(text)
      return new Promise<void>((resolve) => (close = resolve))
    })
    const first = show('该券商下已存在相同账号', '错误提示')
    await show('读取密钥失败', '导入失败')
    expect(shown).toEqual(['该券商下已存在相同账号'])
    close()
    await first
    // A dialog dismissed without its button counts as closed too.
    const failing = errorDialogOnce(async (text) => {
      shown.push(text)
      throw 'cancel'
    })
    await failing('a', 't')
    await failing('b', 't')
    expect(shown).toEqual(['该券商下已存在相同账号', 'a', 'b'])
  })
})
