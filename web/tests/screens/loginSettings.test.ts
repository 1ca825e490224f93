import { describe, expect, it } from 'vitest'
import type { Broker, SavedAccount } from '../../src/core/clusters'
import {
  accountRows,
  defaultFilter,
  findSelected,
  removeAccount,
  savePayload,
  siteRows,
  stateFromInitData,
  toClientId,
  unconfiguredWarning,
} from '../../src/screens/login-setting/loginSettings'

const brokers: Broker[] = [
  {
    id: 7,
    name: '模拟证券',
    sites: [
      { name: '上海一', ip: '10.0.0.1', port: 9001, cluster: 1 },
      { name: '深圳一', ip: '10.0.0.2', port: '9002', cluster: 2 },
    ],
  },
  { id: 8, name: '演示证券', sites: [{ name: '未知', ip: '10.0.0.3', port: 9003, cluster: null, clusterPending: true }] },
]

const accounts: SavedAccount[] = [
  { securityId: 7, account: '100001', password: '', pubKey: 'K', cluster: 3 },
  { securityId: 8, account: '100001', password: '', pubKey: 'K', cluster: null },
  { securityId: 8, account: '200002', password: '', pubKey: 'K', cluster: null },
]

describe('init-data', () => {
  it('takes every value of the snapshot', () => {
    const state = stateFromInitData({
      router: 3,
      securityData: [{ id: 7, name: '模拟证券', sites: [{ name: 's', ip: '1', port: 2, cluster: 'shenzhen' }] }],
      accountData: [{ securityId: 7, account: 'A', password: 'p', pubKey: 'k', clusters: ['shanghai'] }],
      clientIdValue: 12,
      verificationValue: true,
      security: 7,
      account: 'A',
      editAccount: true,
      addAccount: false,
    })
    expect(state).toEqual({
      panel: 3,
      brokers: [{ id: 7, name: '模拟证券', sites: [{ name: 's', ip: '1', port: 2, cluster: 2 }] }],
      accounts: [{ securityId: 7, account: 'A', password: 'p', pubKey: 'k', cluster: 1 }],
      security: 7,
      account: 'A',
      editSelected: true,
      addNew: false,
      clientId: 12,
      captcha: true,
      opener: 'login',
    })
    expect(stateFromInitData({ opener: 'main' }).opener).toBe('main')
    expect(stateFromInitData({ opener: 'update' }).opener).toBe('login')
  })

  it('fills what is missing with the defaults', () => {
    expect(stateFromInitData({ router: null, securityData: 'x', accountData: null, clientIdValue: null })).toEqual({
      panel: 1,
      brokers: [],
      accounts: [],
      security: null,
      account: null,
      editSelected: false,
      addNew: false,
      clientId: 0,
      captcha: false,
      opener: 'login',
    })
    expect(stateFromInitData(null).panel).toBe(1)
  })

  it.each([
    [undefined, 0],
    [null, 0],
    [Number.NaN, 0],
    ['', 0],
    ['abc', 0],
    ['0', 0],
    ['17', 17],
    [255, 255],
    [256, 255],
    [-3, 0],
    [12.6, 13],
  ])('client id %j becomes %j', (value, expected) => expect(toClientId(value)).toBe(expected))

  it('sends back the working state under the names the login window reads', () => {
    const state = stateFromInitData({ securityData: brokers, accountData: accounts, security: 8, account: '200002', clientIdValue: 5 })
    expect(savePayload(state)).toEqual({
      accounts: state.accounts,
      security: 8,
      account: '200002',
      clientId: 5,
      verificationStatus: false,
      securityData: state.brokers,
    })
  })
})

describe('lists', () => {
  it('lists every site of every broker in broker order, without a centre for an unknown one', () => {
    expect(siteRows(brokers).map(({ brokerName, name, centre, ip, port }) => [brokerName, name, centre, ip, port])).toEqual([
      ['模拟证券', '上海一', '上海中心', '10.0.0.1', '9001'],
      ['模拟证券', '深圳一', '深圳中心', '10.0.0.2', '9002'],
      ['演示证券', '未知', '', '10.0.0.3', '9003'],
    ])
  })

  it.each([
    [8, 8],
    [null, 7],
    [99, 7],
  ])('the filter starts at broker %j as %j', (selected, expected) => expect(defaultFilter(brokers, selected)).toBe(expected))

  it('has no filter without brokers', () => expect(defaultFilter([], 3)).toBeNull())

  it('shows the filtered broker’s accounts keyed by broker and number, or all without a filter', () => {
    expect(accountRows(accounts, brokers, 8).map((r) => [r.key, r.brokerName])).toEqual([
      ['8_100001', '演示证券'],
      ['8_200002', '演示证券'],
    ])
    expect(accountRows(accounts, brokers, null)).toHaveLength(3)
  })

  it('finds the selected account under the selected broker first', () => {
    expect(findSelected(accounts, 8, '100001')).toBe(accounts[1])
    expect(findSelected(accounts, 9, '100001')).toBe(accounts[0])
    expect(findSelected(accounts, 7, null)).toBeUndefined()
  })

  it('counts the shown accounts without a centre', () => {
    expect(unconfiguredWarning(accountRows(accounts, brokers, 8))).toBe(
      '2 个旧账户待配置所属中心，请编辑账户并选择上海、深圳或双中心。',
    )
    expect(unconfiguredWarning(accountRows(accounts, brokers, 7))).toBeNull()
  })

  it('removes only the account of that number and broker', () => {
    expect(removeAccount(accounts, { securityId: 8, account: '100001' })).toEqual([accounts[0], accounts[2]])
  })
})
