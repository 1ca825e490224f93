import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp } from 'vue'
import { applyFontScale, clampFontScale } from '../../src/core/fontScale'
import { storeResetPlugin, resetStores, forgetStores } from '../../src/core/storeReset'
import { useAppStore } from '../../src/stores/app'
import { useColumnsStore } from '../../src/stores/columns'
import { applyDbChange } from '../../src/stores/dbChanged'
import { DEFAULT_SETTING, useSettingStore } from '../../src/stores/setting'
import { useUserStore } from '../../src/stores/user'
import { installFakeNative, removeFakeNative, type FakeNative } from './fakeNative'

let fake: FakeNative

// Sealing as the native side does it, reduced to a reversible marker.
function installVault(f: FakeNative) {
  f.handlers.secret_seal = ({ plain }) => `SEALED(${Buffer.from(plain as string).toString('base64')})`
  f.handlers.secret_open = ({ sealed }) => {
    const m = /^SEALED\((.*)\)$/.exec(sealed as string)
    if (!m) throw 'secret cannot be opened'
    return Buffer.from(m[1]!, 'base64').toString()
  }
}

const brokers = [
  {
    id: 1,
    name: '模拟证券',
    sites: [
      { name: 'SH', ip: '127.0.0.1', port: 9001, cluster: 'shanghai' },
      { name: 'SZ', ip: '127.0.0.1', port: 9002, cluster: 'shenzhen' },
      { name: 'X', ip: '127.0.0.1', port: 9003, cluster: 9 },
    ],
  },
  { id: 2, name: '演示证券' },
]

beforeEach(() => {
  fake = installFakeNative()
  installVault(fake)
  fake.handlers.fetch_securities = () => brokers
  forgetStores()
  const pinia = createPinia()
  pinia.use(storeResetPlugin)
  createApp({}).use(pinia) // plug-ins apply once Pinia is installed in an app
  setActivePinia(pinia)
})
afterEach(() => {
  removeFakeNative()
  vi.useRealTimers()
})

describe('broker list', () => {
  it('normalises sites, stores the list and picks the first broker when none is selected', async () => {
    const app = useAppStore()
    await app.initSecurity()
    expect(app.securitys[0]!.sites).toEqual([
      { name: 'SH', ip: '127.0.0.1', port: 9001, cluster: 1 },
      { name: 'SZ', ip: '127.0.0.1', port: 9002, cluster: 2 },
      { name: 'X', ip: '127.0.0.1', port: 9003, cluster: null, clusterPending: true },
    ])
    expect(app.securitys[1]!.sites).toEqual([])
    expect(fake.kv.get('remoteSecuritys')).toEqual(app.securitys)
    expect(app.security).toBe(1)
    expect(fake.kv.get('currentSecurity')).toBe(1)
    expect(app.getSecuritySite(1).map((s) => [s.value, s.label])).toEqual([
      ['1:127.0.0.1:9001', 'SH(127.0.0.1:9001)'],
      ['1:127.0.0.1:9002', 'SZ(127.0.0.1:9002)'],
      ['1:127.0.0.1:9003', 'X(127.0.0.1:9003)'],
    ])
    expect(app.getSecuritySite(7)).toEqual([])
  })

  it('falls back to the stored list when the fetch fails', async () => {
    fake.handlers.fetch_securities = () => {
      throw '请求券商配置失败: connection refused'
    }
    fake.kv.set('remoteSecuritys', [{ id: 5, name: 'Stored', sites: [{ ip: 'h', port: 1, cluster: 2 }] }])
    fake.kv.set('currentSecurity', 5)
    const app = useAppStore()
    await app.initSecurity()
    expect(app.securitys).toEqual([{ id: 5, name: 'Stored', sites: [{ ip: 'h', port: 1, cluster: 2 }] }])
    expect(app.security).toBe(5)
    // the login screen tells why the list is the stored one; a later success clears it
    expect(app.brokerFetchError).toBe('请求券商配置失败: connection refused')
    fake.handlers.fetch_securities = () => []
    await app.initSecurity()
    expect(app.brokerFetchError).toBeNull()
  })
})

describe('saved accounts', () => {
  it('keeps one number under two brokers as two accounts, drops a later one of the same broker, and rewrites the list sealed', async () => {
    fake.kv.set('accounts', [
      { securityId: '1', account: 'A', password: 'p1', pubKey: 'K1', cluster: 'both', nickname: 'n' },
      { securityId: 2, account: 'A', password: 'p2', pubKey: 'K2', clusters: [2] },
      { securityId: 2, account: 'B', password: '', pubKey: 'K3', clusters: ['shanghai', 'shenzhen', 1] },
      { securityId: '2', account: 'A', password: 'p4', pubKey: 'K4', cluster: 1 },
    ])
    const app = useAppStore()
    await app.initSecurity()
    expect(app.accounts).toEqual([
      { securityId: 1, account: 'A', password: 'p1', pubKey: 'K1', cluster: 3 },
      { securityId: 2, account: 'A', password: 'p2', pubKey: 'K2', cluster: 2 },
      { securityId: 2, account: 'B', password: '', pubKey: 'K3', cluster: 3 },
    ])
    expect(app.getSecurityPubKey(2, 'A')).toBe('K2')
    const stored = fake.kv.get('accounts') as Record<string, unknown>[]
    expect(stored).toHaveLength(3)
    expect(JSON.stringify(stored)).not.toMatch(/p1|p2|K1|K2|K3/)
    expect(stored[1]).toMatchObject({ securityId: 2, account: 'A', sealed: { password: expect.any(String), pubKey: expect.any(String) } })
    expect(stored[0]).toMatchObject({ account: 'A', password: '', pubKey: '', sealed: { password: expect.any(String) } })
    // A second load reads the sealed list back to the same accounts.
    const again = useAppStore()
    again.accounts = []
    await again.initSecurity()
    expect(again.accounts).toEqual(app.accounts)
  })

  it('keeps the broker of a legacy account when it is still offered, else moves it to the first fetched broker', async () => {
    fake.kv.set('securitys', [
      { value: 8, accounts: ['A1', { account: 'A2', password: 'x', pubKey: 'k', cluster: 1 }] },
      { value: 9, accounts: ['A3'] },
      { value: '2', accounts: ['A1'] },
    ])
    const app = useAppStore()
    await app.initSecurity()
    expect(app.accounts.map((a) => [a.securityId, a.account, a.cluster])).toEqual([
      [1, 'A1', null],
      [1, 'A2', 1],
      [1, 'A3', null],
      [2, 'A1', null],
    ])
    expect((fake.kv.get('accounts') as unknown[]).length).toBe(4)
  })

  it('keeps a secret it cannot open and writes nothing when sealing fails', async () => {
    fake.kv.set('accounts', [{ securityId: 1, account: 'A', password: '', pubKey: '', cluster: 1, sealed: { password: 'garbled' } }])
    const app = useAppStore()
    await app.initSecurity()
    expect(app.accounts[0]!.password).toBe('')
    await app.saveAccounts()
    expect((fake.kv.get('accounts') as Record<string, unknown>[])[0]!.sealed).toEqual({ password: 'garbled' })

    fake.handlers.secret_seal = () => {
      throw 'secret service unavailable'
    }
    const before = fake.kv.get('accounts')
    app.accounts[0]!.password = 'new'
    await expect(app.saveAccounts()).rejects.toBe('账户密码或密钥加密失败: secret service unavailable')
    expect(fake.kv.get('accounts')).toEqual(before)
  })

  it('answers key and account look-ups per broker', async () => {
    const app = useAppStore()
    app.accounts = [
      { securityId: 1, account: 'A', password: '', pubKey: 'KA', cluster: 1 },
      { securityId: 2, account: 'B', password: '', pubKey: 'KB', cluster: 2 },
    ]
    expect(app.getSecurityPubKey(2, 'B')).toBe('KB')
    expect(app.getSecurityPubKey(1, 'B')).toBeNull()
    expect(app.getSecurityAccount(1).map((a) => a.account)).toEqual(['A'])
  })
})

describe('selections and their persistence', () => {
  it('stores a selection unless silent, and never a null or empty one', async () => {
    const app = useAppStore()
    await app.setSecurity(null)
    await app.setSite(['1:h:1', '1:h:2'])
    await app.setAccount('')
    await app.setAccount('A', true)
    await app.setCaptchaEnabledValue(true)
    expect([...fake.kv.keys()]).toEqual(['currentSite', 'captchaEnabled'])
    expect(app.account).toBe('A')
  })

  it('reads the client id as an integer and the captcha switch as off unless stored on', async () => {
    fake.kv.set('clientId', '42')
    const app = useAppStore()
    expect(app.verificationStatus).toBe(false)
    await app.initClientId()
    expect(app.clientId).toBe(42)
    // At start-up and on a change from another window the same stored value
    // gives the same switch; unreadable and never stored are off.
    const cases: [string, unknown, boolean][] = [
      ['unreadable', 'throw', false],
      ['never stored', undefined, false],
      ['stored on', true, true],
      ['stored off', false, false],
      ['not a boolean', 'yes', false],
    ]
    for (const [what, stored, expected] of cases) {
      fake.kv.delete('captchaEnabled')
      if (stored === 'throw')
        fake.handlers.db_get = ({ key }) => {
          if (key === 'captchaEnabled') throw '查询失败: disk I/O error'
          return fake.kv.get(key as string) ?? null
        }
      else {
        fake.handlers.db_get = ({ key }) => fake.kv.get(key as string) ?? null
        if (stored !== undefined) fake.kv.set('captchaEnabled', stored)
      }
      app.verificationStatus = !expected
      await app.initCaptchaEnabled()
      expect(app.verificationStatus, `${what} at start-up`).toBe(expected)
      app.verificationStatus = !expected
      await applyDbChange({ key: 'captchaEnabled', action: stored === undefined ? 'delete' : 'set' })
      expect(app.verificationStatus, `${what} on change`).toBe(expected)
    }
  })
})

describe('settings', () => {
  it('keeps only known settings, saves setting then hot keys, and reports a failed save', async () => {
    const settings = useSettingStore()
    settings.initSetting({ maxSaveDays: 3, bogus: 1 })
    settings.setSetting('nope', 2)
    expect(settings.setting).toEqual({ ...DEFAULT_SETTING, maxSaveDays: 3 })
    await settings.saveHotkey('System', 'Setting', '/setting/system', 'S', 'alt+s')
    expect(fake.calls.filter((c) => c.cmd === 'db_set').map((c) => c.args.key)).toEqual(['setting', 'hotkeys'])
    expect(fake.kv.get('hotkeys')).toEqual({ System: { mainmenu: 'Setting', path: '/setting/system', key: 'S', hotkey: 'alt+s' } })
    fake.handlers.db_set = () => {
      throw '插入数据失败: disk full'
    }
    await expect(settings.save()).rejects.toBe('插入数据失败: disk full')
  })

  it('loads stored settings and non-empty hot keys', async () => {
    fake.kv.set('setting', { fontScale: 110, unknown: true })
    fake.kv.set('hotkeys', { A: { mainmenu: 'm', path: '/p', key: 'k', hotkey: 'ctrl+1' }, B: null })
    const settings = useSettingStore()
    await settings.load()
    expect(settings.setting.fontScale).toBe(110)
    expect(Object.keys(settings.hotkeys)).toEqual(['A'])
  })

  it.each([
    [130, 120, '17px'],
    [110, 110, '15px'],
    [90, 100, '14px'],
    ['x', 100, '14px'],
  ])('font scale %s becomes %s (14 px base: %s)', (value, scale, px) => {
    const props: Record<string, string> = {}
    expect(clampFontScale(value)).toBe(scale)
    applyFontScale(value, { style: { setProperty: (n, v) => (props[n] = v) } })
    expect(props['--font-size-14']).toBe(px)
    expect(Object.keys(props)).toHaveLength(7)
  })
})

describe('changes from other windows', () => {
  it('re-reads changed keys without writing them back', async () => {
    const app = useAppStore()
    const settings = useSettingStore()
    fake.kv.set('currentAccount', 'Z')
    fake.kv.set('clientId', 17)
    fake.kv.set('setting', { maxNoActionTime: 0 })
    fake.kv.set('hotkeys', { X: { mainmenu: 'm', path: '/x', key: 'x', hotkey: '' } })
    settings.hotkeys = { Old: { mainmenu: 'm', path: '/o', key: 'o', hotkey: '' } }
    for (const key of ['currentAccount', 'clientId', 'setting', 'hotkeys', 'accounts', 'captchaEnabled'])
      await applyDbChange({ key, action: 'set' })
    expect(app.account).toBe('Z')
    expect(app.clientId).toBe(17)
    expect(app.verificationStatus).toBe(false)
    expect(settings.setting.maxNoActionTime).toBe(0)
    expect(Object.keys(settings.hotkeys)).toEqual(['X'])
    expect(fake.callsOf('db_set')).toEqual([])
  })

  it('replaces only the grids whose layout differs and does not echo the change', async () => {
    vi.useFakeTimers()
    const columns = useColumnsStore()
    const same = [{ colId: 'a', width: 10 }]
    columns.allCols = { keep: same, other: [{ colId: 'b' }] }
    const kept = columns.allCols.keep
    fake.kv.set('columns', { keep: [{ colId: 'a', width: 10 }], other: [{ colId: 'b', hide: true }] })
    await applyDbChange({ key: 'columns', action: 'set' })
    expect(columns.allCols.keep).toBe(kept)
    expect(columns.allCols.other).toEqual([{ colId: 'b', hide: true }])
    columns.setColumns('other', [{ colId: 'b', hide: true }]) // the grid reacting to the change
    await vi.advanceTimersByTimeAsync(600)
    expect(fake.callsOf('db_set')).toEqual([])
    columns.setColumns('other', [{ colId: 'b', width: 99 }])
    await vi.advanceTimersByTimeAsync(499)
    expect(fake.callsOf('db_set')).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(fake.callsOf('db_set').map((a) => a.key)).toEqual(['columns'])
  })
})

describe('store reset', () => {
  it('restores a deep copy of the initial state for all but the spared stores', () => {
    const app = useAppStore()
    const user = useUserStore()
    const settings = useSettingStore()
    user.setUserInfo({ username: 'u', clusters: [1] })
    settings.setSetting('maxSaveDays', 1)
    app.setAccountSwitching(true)
    resetStores(['setting', 'app'])
    expect(user.userInfo).toEqual({})
    expect(settings.setting.maxSaveDays).toBe(1)
    expect(app.accountSwitching).toBe(true)
    resetStores([])
    expect(settings.setting).toEqual(DEFAULT_SETTING)
    settings.setting.maxSaveDays = 2
    resetStores([])
    expect(settings.setting.maxSaveDays).toBe(7)
  })
})
