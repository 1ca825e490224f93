import { describe, expect, it } from 'vitest'
import type { SiteOption } from '../../src/core/clusters'
import {
  captchaCode,
  checkCaptcha,
  checkSecurity,
  checkSite,
  emptyForm,
  filterAccounts,
  isPemFileName,
  keyFromPem,
  loginPayload,
  MESSAGES,
  restoreSite,
  selectedSites,
  siteOptionDisabled,
  siteOptionsFor,
} from '../../src/screens/login/loginForm'

const SH_A: SiteOption = { value: '1:127.0.0.1:9001', label: '上海A(127.0.0.1:9001)', cluster: 1, ip: '127.0.0.1', port: 9001 }
const SH_B: SiteOption = { value: '1:127.0.0.1:9011', label: '上海B(127.0.0.1:9011)', cluster: 1, ip: '127.0.0.1', port: 9011 }
const SZ_A: SiteOption = { value: '1:127.0.0.1:9002', label: '深圳A(127.0.0.1:9002)', cluster: 2, ip: '127.0.0.1', port: 9002 }
const OPTIONS = [SH_A, SH_B, SZ_A]

describe('site rule', () => {
  it.each([
    ['an account without centres passes', null, [], null],
    ['no site chosen', null, [1], MESSAGES.site],
    ['an empty list', [], [1, 2], MESSAGES.site],
    ['one site of a single centre', SH_A.value, [1], null],
    ['one site of each centre', [SH_A.value, SZ_A.value], [1, 2], null],
    ['two sites of one centre for a dual account', [SH_A.value, SH_B.value], [1, 2], MESSAGES.dualSites],
  ])('%s', (_name, site, clusters, message) => {
    expect(checkSite(site as string | string[] | null, clusters as number[], OPTIONS)).toBe(message)
  })
})

describe('other field rules', () => {
  it.each([
    [1, null],
    [null, MESSAGES.security],
    ['1', MESSAGES.security],
    [Number.NaN, MESSAGES.security],
  ])('broker %s', (value, message) => expect(checkSecurity(value)).toBe(message))

  it.each([
    [null, 'ab12', MESSAGES.captchaEmpty],
    ['  ', 'ab12', MESSAGES.captchaEmpty],
    ['AB12', 'ab12', MESSAGES.captchaWrong],
    ['ab12', 'ab12', null],
  ])('captcha %j against %s', (typed, drawn, message) => expect(checkCaptcha(typed, drawn)).toBe(message))

  it('draws four characters of digits and lower-case letters only', () => {
    const seq = [0, 0.999, 0.5, 0.28]
    expect(captchaCode(() => seq.shift()!)).toBe('0zia')
    for (let i = 0; i < 200; i++) expect(captchaCode()).toMatch(/^[0-9a-z]{4}$/)
  })
})

describe('site options', () => {
  const sites = [
    { ...SH_A },
    { ...SZ_A },
    { value: '1:10.0.0.9:1', label: 'x', cluster: null, clusterPending: true },
  ]

  it('offers the broker sites of the account centres, never pending ones', () => {
    expect(siteOptionsFor(sites, [1]).map((o) => o.value)).toEqual([SH_A.value])
    expect(siteOptionsFor(sites, [1, 2]).map((o) => o.value)).toEqual([SH_A.value, SZ_A.value])
    expect(siteOptionsFor(sites, [])).toEqual([])
  })

  it.each([
    ['single mode never disables', SH_A.value, false, 1, SH_B, false],
    ['a selected option stays enabled', [SH_A.value], true, 2, SH_A, false],
    ['the centre already has a site', [SH_A.value], true, 2, SH_B, true],
    ['the other centre is free', [SH_A.value], true, 2, SZ_A, false],
    ['the maximum is reached', [SH_A.value, SZ_A.value], true, 2, SH_B, true],
  ])('%s', (_name, selected, multiple, max, option, disabled) => {
    expect(siteOptionDisabled(option, selected as string | string[], OPTIONS, multiple, max)).toBe(disabled)
  })

  it.each([
    ['a kept single value', SH_A.value, false, SH_A.value],
    ['a single value in multiple mode becomes a list', SH_A.value, true, [SH_A.value]],
    ['a single value no longer offered', '1:1.2.3.4:5', false, null],
    ['a list keeps what is still offered', [SH_A.value, '1:1.2.3.4:5'], true, [SH_A.value]],
    ['a list with nothing left', ['1:1.2.3.4:5'], true, null],
    ['nothing stored', null, true, null],
  ])('restoring %s', (_name, stored, multiple, restored) => {
    expect(restoreSite(stored as string | string[] | null, OPTIONS, multiple)).toEqual(restored)
  })
})

describe('login payload', () => {
  it('carries the form, the first site and every chosen site', () => {
    const sites = selectedSites([SZ_A.value, SH_A.value, 'gone'], OPTIONS)
    const form = { ...emptyForm(), security: 1, account: '100001', password: 'demo123', pubKey: 'KEY' }
    expect(loginPayload({ form, securityName: '模拟证券', securityId: 1, clusters: [1, 2], sites })).toEqual({
      loginForm: { securityName: '模拟证券', securityId: 1, username: '100001', password: 'demo123', pubKey: 'KEY' },
      url: '127.0.0.1:9002',
      siteName: SZ_A.label,
      clusters: [1, 2],
      sites: [
        { cluster: 2, siteValue: SZ_A.value, url: '127.0.0.1:9002', siteName: SZ_A.label },
        { cluster: 1, siteValue: SH_A.value, url: '127.0.0.1:9001', siteName: SH_A.label },
      ],
    })
  })

  it('finds accounts by a case-insensitive part of their number', () => {
    const accounts = [{ account: 'Ab100' }, { account: 'xy200' }, { account: '300ab' }] as never[]
    expect(filterAccounts(accounts, 'AB').map((a: { account: string }) => a.account)).toEqual(['Ab100', '300ab'])
    expect(filterAccounts(accounts, null)).toHaveLength(3)
  })
})

describe('key import', () => {
  it('keeps the key text without any PEM marker or white space', () => {
    const pem = '-----BEGIN PUBLIC KEY-----\r\nMIIB\nIjAN Bgkq\n-----END PUBLIC KEY-----\n-----BEGIN RSA KEY-----\nQUJD\n-----END RSA KEY-----\n'
    expect(keyFromPem(pem)).toBe('MIIBIjANBgkqQUJD')
  })

  it.each([
    ['key.pem', true],
    ['KEY.PEM', true],
    ['key.pem.txt', false],
    ['key.crt', false],
  ])('file name %s accepted: %s', (name, ok) => expect(isPemFileName(name)).toBe(ok))
})
