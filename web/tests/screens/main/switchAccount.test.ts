import { describe, expect, it } from 'vitest'
import type { SavedAccount } from '../../../src/core/clusters'
import {
  accountKey,
  centreSuffix,
  limitSites,
  offeredSites,
  siteDisabled,
  switchStep,
  type OfferedSite,
  type SwitchContext,
} from '../../../src/screens/main/switchAccount'

const site = (value: string, cluster: number | null, extra: Partial<OfferedSite> = {}): OfferedSite => ({
  value,
  label: `${value}-label`,
  cluster,
  ip: '10.0.0.1',
  port: value.length,
  ...extra,
})

const SH1 = site('1:10.0.0.1:9001', 1, { port: 9001 })
const SH2 = site('1:10.0.0.1:9003', 1, { port: 9003 })
const SZ1 = site('1:10.0.0.1:9002', 2, { port: 9002 })
const PENDING = site('1:10.0.0.1:9009', null, { clusterPending: true })
const BROKER_SITES = [SH1, SZ1, SH2, PENDING]

const account = (extra: Partial<SavedAccount> = {}): SavedAccount => ({
  securityId: 1,
  account: '100001',
  password: 'pw',
  pubKey: 'KEY',
  cluster: 3,
  ...extra,
})

function ctx(extra: Partial<SwitchContext> = {}): SwitchContext {
  return {
    currentBroker: 1,
    currentAccount: '100001',
    currentSites: [SH1.value, SZ1.value],
    account: account(),
    chosenSites: [],
    offered: offeredSites(BROKER_SITES, 3),
    ...extra,
  }
}

describe('sites offered for an account', () => {
  it('are the broker sites of its centre(s), never a pending one', () => {
    expect(offeredSites(BROKER_SITES, 3)).toEqual([SH1, SZ1, SH2])
    expect(offeredSites(BROKER_SITES, 2)).toEqual([SZ1])
    expect(offeredSites(BROKER_SITES, null)).toEqual([])
  })

  it('allow one site per centre and two at most', () => {
    const offered = offeredSites(BROKER_SITES, 3)
    expect(siteDisabled(SH2, [SH1.value], offered)).toBe(true)
    expect(siteDisabled(SZ1, [SH1.value], offered)).toBe(false)
    expect(siteDisabled(SH1, [SH1.value], offered)).toBe(false)
    expect(limitSites(['a', 'b'])).toEqual(['a', 'b'])
    expect(limitSites(['a', 'b', 'c'])).toBeNull()
  })
})

describe('confirming a switch', () => {
  it('to the current account and the same sites in another order only tells so', () => {
    expect(switchStep(ctx({ chosenSites: [SZ1.value, SH1.value] }))).toEqual({ kind: 'same' })
    expect(switchStep(ctx({ currentSites: SZ1.value, chosenSites: [SZ1.value] }))).toEqual({ kind: 'same' })
  })

  it('checks centre, then key and password, then the site choice', () => {
    const other = { currentAccount: '999999', chosenSites: [SH1.value] }
    expect(switchStep(ctx({ ...other, account: account({ cluster: null, pubKey: '' }) }))).toEqual({ kind: 'centre' })
    expect(switchStep(ctx({ ...other, account: account({ pubKey: '' }) }))).toEqual({
      kind: 'supplement',
      needKey: true,
      needPassword: false,
    })
    expect(switchStep(ctx({ ...other, account: account({ password: '', pubKey: '' }) }))).toEqual({
      kind: 'supplement',
      needKey: true,
      needPassword: true,
    })
    // a password typed into the supplement dialog counts as given
    expect(switchStep(ctx({ ...other, account: account({ password: '' }) }), 'typed').kind).toBe('send')
    expect(switchStep(ctx({ currentAccount: '999999', chosenSites: [] }))).toEqual({ kind: 'no-site' })
  })

  it('sends the account with its chosen sites as cluster, value, address and label', () => {
    const step = switchStep(ctx({ currentSites: [SH1.value], chosenSites: [SH1.value, SZ1.value] }))
    expect(step).toEqual({
      kind: 'send',
      payload: {
        account: '100001',
        password: 'pw',
        securityValue: 1,
        sites: [
          { cluster: 1, siteValue: SH1.value, url: '10.0.0.1:9001', siteName: SH1.label },
          { cluster: 2, siteValue: SZ1.value, url: '10.0.0.1:9002', siteName: SZ1.label },
        ],
      },
    })
    const typed = switchStep(ctx({ currentAccount: 'x', account: account({ password: '' }), chosenSites: [SZ1.value] }), 'secret')
    expect(typed.kind === 'send' && typed.payload.password).toBe('secret')
  })

  it('to the same account of another broker is a switch', () => {
    const step = switchStep(ctx({ currentBroker: 2, chosenSites: [SH1.value, SZ1.value] }))
    expect(step.kind).toBe('send')
  })
})

describe('texts', () => {
  it('key a row and name the centre of the account menu', () => {
    expect(accountKey(account())).toBe('1_100001')
    expect(centreSuffix(1)).toBe(' (上海中心) ')
    expect(centreSuffix(3)).toBe(' (双中心) ')
    expect(centreSuffix(null)).toBe('')
  })
})
