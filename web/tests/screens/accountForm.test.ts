import { describe, expect, it } from 'vitest'
import type { SavedAccount } from '../../src/core/clusters'
import {
  addAccount,
  applyAccountForm,
  checkAccountNumber,
  draftFromData,
  DUPLICATE_ACCOUNT,
  EDITED_ACCOUNT_MISSING,
  formMode,
  keyFromPemFile,
  type AccountDraft,
  type AccountFormData,
  type FormMode,
} from '../../src/screens/login-setting/accountForm'

const saved: SavedAccount[] = [{ securityId: 1, account: '100001', password: '', pubKey: 'K1', cluster: 3 }]

function draft(over: Partial<AccountDraft>): AccountDraft {
  return { securityId: 1, account: '100002', password: 'pw', pubKey: 'K2', cluster: 2, savePassword: true, ...over }
}

describe('adding a saved account', () => {
  it('puts the new account in front and keeps the password only when asked to', () => {
    expect(addAccount(saved, draft({}))).toEqual([
      { securityId: 1, account: '100002', password: 'pw', pubKey: 'K2', cluster: 2 },
      saved[0],
    ])
    expect((addAccount(saved, draft({ savePassword: false })) as SavedAccount[])[0]!.password).toBe('')
  })

  it('refuses the same number twice under one broker, allows it under another', () => {
    expect(addAccount(saved, draft({ account: '100001' }))).toBe(DUPLICATE_ACCOUNT)
    expect(addAccount(saved, draft({ account: '100001', securityId: 2 }))).toHaveLength(2)
  })

  it.each([
    [null, '请输入账号'],
    ['', '请输入账号'],
    ['10 01', '账号只能输入数字和字母'],
    ['10-01', '账号只能输入数字和字母'],
    ['Ab1001', null],
  ])('account number %j: %s', (value, message) => expect(checkAccountNumber(value)).toBe(message))

  it('removes the first begin and end markers and all white space from a key file', () => {
    expect(keyFromPemFile('-----BEGIN PUBLIC KEY-----\nMII B\r\n-----END PUBLIC KEY-----\n')).toBe('MIIB')
  })
})

describe('the account form', () => {
  const form = (over: Partial<AccountFormData>): AccountFormData => ({
    securityId: 1,
    account: null,
    password: null,
    pubKey: null,
    cluster: null,
    ...over,
  })

  it.each<[string, AccountFormData, FormMode, Partial<AccountDraft>]>([
    ['a row to edit', form({ account: '100001', password: 'pw', cluster: 3 }), 'edit', { account: '100001', savePassword: true, cluster: 3 }],
    ['a prefilled number', form({ prefilled: '100009' }), 'add', { account: '100009', savePassword: false }],
    ['nothing', form({}), 'add', { account: null, savePassword: false, cluster: null }],
    ['old data with a list of centres', form({ account: 'A1', password: '', clusters: ['shanghai', 2] }), 'edit', { cluster: 3, savePassword: false }],
    ['old data with one centre name', form({ account: 'A1', cluster: 'shenzhen' }), 'edit', { cluster: 2 }],
  ])('starts from %s', (_what, data, mode, draft) => {
    expect(formMode(data)).toBe(mode)
    expect(draftFromData(data)).toMatchObject(draft)
  })

  const list: SavedAccount[] = [
    { securityId: 1, account: '100001', password: 'old', pubKey: 'K1', cluster: 1 },
    { securityId: 1, account: '100002', password: '', pubKey: 'K2', cluster: 2 },
    { securityId: 2, account: '100001', password: '', pubKey: 'K3', cluster: 3 },
  ]

  it('edits the account found by its number before editing, leaving the given list alone', () => {
    const result = applyAccountForm(
      list,
      draft({ account: '100003', cluster: 3, pubKey: 'NEW', savePassword: false }),
      'edit',
      '100001',
    )
    expect(result).toEqual({
      accounts: [
        { securityId: 1, account: '100003', password: '', pubKey: 'NEW', cluster: 3 },
        list[1],
        list[2],
      ],
      change: { actionType: 'edit', securityId: 1, originalAccount: '100001', account: '100003' },
    })
    expect(list[0]!.account).toBe('100001')
  })

  it('keeps an unchanged number under edit, and refuses a number the broker has already', () => {
    expect(applyAccountForm(list, draft({ account: '100001' }), 'edit', '100001')).toHaveProperty('accounts')
    expect(applyAccountForm(list, draft({ account: '100002' }), 'edit', '100001')).toEqual({ error: DUPLICATE_ACCOUNT })
    // the same number under another broker is another account
    expect(applyAccountForm(list, draft({ account: '100001', securityId: 2 }), 'add', null)).toEqual({ error: DUPLICATE_ACCOUNT })
    expect(applyAccountForm(list, draft({ account: '100002', securityId: 2 }), 'add', null)).toHaveProperty('accounts')
  })

  it('reports an edited account that has gone from the list', () => {
    expect(applyAccountForm(list, draft({ account: '100009' }), 'edit', '100009')).toEqual({ error: EDITED_ACCOUNT_MISSING })
    expect(applyAccountForm(list, draft({ account: '100001', securityId: 3 }), 'edit', '100001')).toEqual({
      error: EDITED_ACCOUNT_MISSING,
    })
  })

  it('drops sealed secrets that could not be opened once the account is edited', () => {
    const stuck = [{ ...list[0]!, password: '', unopened: { password: 'TOKEN' } }]
    const result = applyAccountForm(stuck, draft({ account: '100001', savePassword: false }), 'edit', '100001')
    expect('accounts' in result && result.accounts[0]).not.toHaveProperty('unopened')
  })
})
