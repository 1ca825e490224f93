import { describe, expect, it } from 'vitest'
import type { SavedAccount } from '../../src/core/clusters'
import {
  addAccount,
  checkAccountNumber,
  DUPLICATE_ACCOUNT,
  keyFromPemFile,
  type AccountDraft,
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
