import { constants, privateDecrypt } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp } from 'vue'
import { HANDSHAKE_TEXT } from '../../src/core/buildSettings'
import { base64Encode, deriveKeyText, keyBytesFromText } from '../../src/core/handshake'
import { IdleWatcher } from '../../src/core/idleWatcher'
import { pageBus } from '../../src/core/pageBus'
import { SessionController } from '../../src/core/session'
import { forgetStores, storeResetPlugin } from '../../src/core/storeReset'
import { resetUiHooks, setUiHooks } from '../../src/core/uiHooks'
import { windowSessionStores } from '../../src/app/sessionStores'
import { useAppStore } from '../../src/stores/app'
import { useUserStore } from '../../src/stores/user'
import { installFakeNative, removeFakeNative, type FakeNative } from './fakeNative'
import { FakeTradeStore } from './fakeTradeStore'
import { connectable, makeLink } from './linkTestSupport'

const privateKey = readFileSync(fileURLToPath(new URL('../../../sim/keys/demo-rsa-private.pem', import.meta.url)), 'utf8')
const open = (b64: string) =>
  privateDecrypt({ key: privateKey, padding: constants.RSA_PKCS1_OAEP_PADDING, oaepHash: 'sha256' }, Buffer.from(b64, 'base64'))

let fake: FakeNative
let store: FakeTradeStore
let loginRequests: Record<string, unknown>[]
let loginReply: (cluster: number) => unknown
let expectedKeys: Map<number, number[]>

// Trading servers behind ws_request: handshake with the demo key pair, login, log-out, sequence sync.
function installServers(f: FakeNative) {
  const pending = new Map<number, Buffer>()
  f.handlers.ws_request = async ({ cmd, data, cluster }) => {
    const c = cluster as number
    const d = data as Record<string, string>
    if (cmd === '01') {
      const client = open(d.clientRandom!)
      pending.set(c, client)
      return { serverRandom: client.toString('base64'), cipherRandom: base64Encode(Uint8Array.from([c, 2, 3, 4])) }
    }
    if (cmd === '02') {
      const text = await deriveKeyText(Uint8Array.from([c, 2, 3, 4]), HANDSHAKE_TEXT, new Uint8Array(pending.get(c)!))
      expectedKeys.set(c, keyBytesFromText(text))
      return open(d.clientDecode!).toString() === text
    }
    if (cmd === '03') {
      loginRequests.push({ cluster: c, ...d })
      return loginReply(c)
    }
    if (cmd === '04') return {}
    if (cmd === '05') return { orderSeq: d.orderSeq, dealSeq: d.dealSeq, cluster: c }
    throw `unknown ${String(cmd)}`
  }
}

function installHost(f: FakeNative) {
  Object.assign(f.handlers, {
    get_disk_serial: () => 'DISK1',
    'plugin:os|hostname': () => 'a-very-long-host-name-of-this-computer',
    get_system_info_disk: () => 'C^NTFS^100G',
    get_cpu_serial: () => {
      throw 'WMI failed'
    },
    get_local_ip: () => '192.168.1.5',
    get_mac_address: () => '',
    get_system_disk_serial: () => 'ABCD-1234',
    get_system_info: () => ['windows', 'x86_64'],
    get_exe_md5: () => 'D41D8CD98F00B204E9800998ECF8427E',
    ws_set_cipher_key: () => null,
    ws_set_session: ({ session }: { session?: unknown }) => {
      if (typeof session !== 'string') throw 'invalid args `session` for command `ws_set_session`: missing required key session'
      return null
    },
    fetch_securities: () => [
      { id: 1, name: '模拟证券', sites: [{ name: 'S1', ip: '127.0.0.1', port: 1, cluster: 1 }, { name: 'S2', ip: '127.0.0.1', port: 2, cluster: 2 }] },
    ],
  })
}

const loginPayload = (sites: { cluster: number; url: string; siteName: string }[]) => ({
  loginForm: { securityName: '模拟证券', securityId: 1, username: '100001', password: 'demo123', pubKey: 'KEYTEXT' },
  url: sites[0]!.url,
  siteName: sites[0]!.siteName,
  clusters: [...new Set(sites.map((s) => s.cluster))],
  sites: sites.map((s) => ({ ...s, siteValue: `1:${s.url}` })),
})

let routes: string[]

beforeEach(() => {
  fake = installFakeNative()
  connectable(fake)
  store = new FakeTradeStore(fake)
  installServers(fake)
  installHost(fake)
  loginRequests = []
  expectedKeys = new Map()
  loginReply = (c) => ({ session: `s${c}`, tradeDay: 20250102, accountIndex: 1 })
  forgetStores()
  const pinia = createPinia()
  pinia.use(storeResetPlugin)
  createApp({}).use(pinia)
  setActivePinia(pinia)
  routes = []
  setUiHooks({ replaceRoute: async (p) => void routes.push(p), currentRoute: () => routes.at(-1) ?? '/login' })
})
afterEach(() => {
  vi.useRealTimers()
  removeFakeNative()
  resetUiHooks()
  pageBus.clear()
})

function controller() {
  const made = makeLink()
  const idle = new IdleWatcher({ storage: null, maxIdleMinutes: () => 30 })
  return { ...made, session: new SessionController(made.link, { stores: windowSessionStores }, idle) }
}

describe('login', () => {
  it('logs in both clusters with handshake, key, terminal information and session', async () => {
    const { link, cache, session } = controller()
    await session.login(loginPayload([
      { cluster: 1, url: '127.0.0.1:1', siteName: 'S1' },
      { cluster: 2, url: '127.0.0.1:2', siteName: 'S2' },
    ]))
    expect(fake.eventsOf('app-login')).toEqual([{ type: 'loading' }, { type: 'success' }])
    expect(link.getConnectedClusters()).toEqual([1, 2])
    expect(fake.callsOf('ws_connect')).toEqual([{ url: 'ws://127.0.0.1:1', cluster: 1 }, { url: 'ws://127.0.0.1:2', cluster: 2 }])
    expect(fake.callsOf('ws_set_cipher_key')).toEqual([
      { keyBytes: expectedKeys.get(1), cluster: 1 },
      { keyBytes: expectedKeys.get(2), cluster: 2 },
    ])
    expect(fake.callsOf('ws_set_session')).toEqual([{ session: 's1', cluster: 1 }, { session: 's2', cluster: 2 }])
    expect(loginRequests[0]).toEqual({
      cluster: 1,
      username: '100001',
      password: 'demo123',
      clientId: 0,
      clientMd5: 'd41d8cd98f00b204e9800998ecf8427e',
      securitiesId: 1,
      pubKey: 'KEYTEXT',
      devInfo: {
        hd: 'DISK1',
        pcn: 'ame-of-this-computer', // the last 20 characters of the host name
        pi: 'C^NTFS^100G',
        cpuSn: 'NA',
        macAddr: 'NA',
        localIp: '192.168.1.5',
        vol: 'ABCD-1234',
        termType: 'PC',
        clientVersion: 'MBRT;1.7.9',
      },
    })
    expect(Object.keys(loginRequests[0]!.devInfo as object)).toEqual(['hd', 'pcn', 'pi', 'cpuSn', 'macAddr', 'localIp', 'vol', 'termType', 'clientVersion'])
    expect(cache.getContexts()).toEqual([
      { cluster: 1, security: '模拟证券', account: '100001_1', tradeDate: '20250102' },
      { cluster: 2, security: '模拟证券', account: '100001_1', tradeDate: '20250102' },
    ])
    expect(useUserStore().userInfo).toEqual({ username: '100001', clusters: [1, 2] })
    expect(routes).toEqual(['/trade/regular-transaction'])
    expect(fake.callsOf('trade_cleanup_expired')).toEqual([{ maxDays: 7 }])
    // The request log never carries the password or the key text.
    await vi.waitFor(() => expect([...fake.files.keys()].some((f) => f.endsWith('request.log'))).toBe(true))
    const log = [...fake.files].find(([f]) => f.endsWith('request.log'))![1]
    expect(log).toContain(' 03 | Data: {"username":"100001"')
    expect(log).not.toMatch(/demo123|KEYTEXT/)
  })

  it('tries the next site of a cluster and names the last site when all fail', async () => {
    const { session } = controller()
    vi.useFakeTimers()
    fake.handlers.ws_connect = ({ url }) =>
      url === 'ws://h:1' ? Promise.reject('IO error: Connection refused') : new Promise(() => {})
    const done = session.login(loginPayload([
      { cluster: 1, url: 'h:1', siteName: '站点一' },
      { cluster: 1, url: 'h:2', siteName: '站点二' },
    ]))
    await vi.advanceTimersByTimeAsync(10_000)
    await done
    expect(fake.eventsOf('app-login')).toEqual([{ type: 'error', error: '连接站点二站点超时' }])
  })

  it('is all or nothing: a failing second cluster disconnects the first', async () => {
    const { link, cache, session } = controller()
    loginReply = (c) => {
      if (c === 2) throw '账号或密码错误'
      return { session: 's1', tradeDay: '20250102', accountIndex: 1 }
    }
    await session.login(loginPayload([
      { cluster: 1, url: '127.0.0.1:1', siteName: 'S1' },
      { cluster: 2, url: '127.0.0.1:2', siteName: 'S2' },
    ]))
    expect(fake.eventsOf('app-login')).toEqual([{ type: 'error', error: '连接S2站点出错： 账号或密码错误' }])
    expect(link.getConnectionStatus()).toBe(false)
    expect(fake.callsOf('ws_disconnect').map((a) => a.cluster).sort()).toEqual([1, 2])
    expect(cache.getContexts()).toEqual([])
  })

  it('reports a reply without session as a caught error with the native text', async () => {
    const { link, session } = controller()
    loginReply = () => ({ tradeDay: '20250102', accountIndex: 1 })
    await session.login(loginPayload([{ cluster: 1, url: '127.0.0.1:1', siteName: 'S1' }]))
    expect(fake.eventsOf('app-login')).toEqual([
      { type: 'catch-error', error: 'invalid args `session` for command `ws_set_session`: missing required key session' },
    ])
    expect(link.getConnectionStatus()).toBe(false)
  })

  it('refuses a program digest that is not 32 hex digits', async () => {
    const { session } = controller()
    fake.handlers.get_exe_md5 = () => 'not-a-digest'
    await session.login(loginPayload([{ cluster: 1, url: '127.0.0.1:1', siteName: 'S1' }]))
    expect(fake.eventsOf('app-login')).toEqual([{ type: 'error', error: '连接S1站点出错： 获取可执行文件 MD5 失败' }])
  })

  it('stores a changed password of the saved account sealed', async () => {
    fake.handlers.secret_seal = ({ plain }) => `sealed:${(plain as string).length}`
    fake.handlers.secret_open = ({ sealed }) => ((sealed as string) === 'sealed:3' ? 'old' : 'KEYTEXT')
    fake.kv.set('accounts', [{ securityId: 1, account: '100001', password: '', pubKey: '', cluster: 3, sealed: { password: 'sealed:3', pubKey: 'sealed:7' } }])
    const { session } = controller()
    await session.login(loginPayload([{ cluster: 1, url: '127.0.0.1:1', siteName: 'S1' }]))
    expect(useAppStore().accounts[0]!.password).toBe('demo123')
    expect(fake.kv.get('accounts')).toEqual([
      { securityId: 1, account: '100001', password: '', pubKey: '', cluster: 3, sealed: { password: 'sealed:7', pubKey: 'sealed:7' } },
    ])
  })
})

describe('after login', () => {
  async function loggedIn(clusters: number[]) {
    const c = controller()
    await c.session.login(loginPayload(clusters.map((n) => ({ cluster: n, url: `127.0.0.1:${n}`, siteName: `S${n}` }))))
    return c
  }

  it('syncs the stored sequence on one cluster, or on each of two', async () => {
    const one = await loggedIn([1])
    store.sequences.set('模拟证券|100001_1|20250102|1', { order_seq: 4, deal_seq: 9 })
    await expect(one.session.syncSequences()).resolves.toEqual({ orderSeq: 4, dealSeq: 9, cluster: 1 })
    await one.link.disconnectAll()

    const two = await loggedIn([1, 2])
    fake.handlers.ws_request = ({ cluster, data }) => {
      if (cluster === 2) throw '请求超时'
      return data
    }
    await expect(two.session.syncSequences()).resolves.toEqual([
      { cluster: 1, result: { orderSeq: 4, dealSeq: 9 } },
      { cluster: 2, result: null, error: '请求超时' },
    ])
  })

  it('asks each centre for its own number when both share one cache key', async () => {
    // Both centres answer the same account index and day: one cache key.
    const two = await loggedIn([1, 2])
    store.sequences.set('模拟证券|100001_1|20250102|1', { order_seq: 40, deal_seq: 12 })
    store.sequences.set('模拟证券|100001_1|20250102|2', { order_seq: 5, deal_seq: 3 })
    await expect(two.session.syncSequences()).resolves.toEqual([
      { cluster: 1, result: { orderSeq: 40, dealSeq: 12, cluster: 1 } },
      { cluster: 2, result: { orderSeq: 5, dealSeq: 3, cluster: 2 } },
    ])
  })

  it('logs out of every cluster, disconnects and sends reset-login', async () => {
    const { link, session } = await loggedIn([1, 2])
    await session.logout()
    expect(fake.calls.filter((c) => c.cmd === 'ws_request' && c.args.cmd === '04').map((c) => c.args.cluster)).toEqual([1, 2])
    expect(fake.callsOf('ws_disconnect_all')).toHaveLength(1)
    expect(link.getConnectionStatus()).toBe(false)
    expect(fake.eventsOf('reset-login')).toHaveLength(1)
  })

  it('switches to another account and reconnects the old one after a failed switch', async () => {
    const { link, session } = await loggedIn([1, 2])
    const app = useAppStore()
    app.accounts = [
      { securityId: 1, account: '100001', password: 'demo123', pubKey: 'KEYTEXT', cluster: 3 },
      { securityId: 1, account: '100002', password: 'demo456', pubKey: 'K2', cluster: 2 },
    ]
    const switched: unknown[] = []
    pageBus.on('account-switched', () => switched.push(true))
    loginReply = (c) => {
      throw c === 2 ? '账号或密码错误' : 'unexpected'
    }
    await session.switchAccount({ account: '100002', password: 'wrong', securityValue: 1 })
    expect(fake.eventsOf('switch-account-result')).toEqual([
      { success: false, error: '连接S2(127.0.0.1:2)站点出错： 账号或密码错误', type: 'login-failed' },
    ])
    expect(app.accountSwitching).toBe(true)
    expect(link.getConnectionStatus()).toBe(false)

    loginReply = (c) => ({ session: `s${c}`, tradeDay: '20250102', accountIndex: 1 })
    await session.switchDialogClosed()
    expect(app.accountSwitching).toBe(false)
    expect(link.getConnectedClusters()).toEqual([1, 2])
    expect(switched).toEqual([true])
    expect(loginRequests.at(-1)).toMatchObject({ username: '100001', password: 'demo123', pubKey: 'KEYTEXT' })
  })

  it('refuses a switch to an account without key or cluster', async () => {
    const { session, link } = await loggedIn([1])
    useAppStore().accounts = [{ securityId: 1, account: 'X', password: 'p', pubKey: '', cluster: 1 }]
    await session.switchAccount({ account: 'X', password: 'p', securityValue: 1 })
    expect(fake.eventsOf('switch-account-result')).toEqual([{ success: false, error: '无法获取券商或账号集群信息' }])
    expect(link.getConnectedClusters()).toEqual([1])
    expect(useAppStore().accountSwitching).toBe(false)
  })
})

describe('idle watcher', () => {
  function watcher(limit: number, now: { t: number }) {
    const values = new Map<string, string>()
    const storage = { getItem: (k: string) => values.get(k) ?? null, setItem: (k: string, v: string) => void values.set(k, v), removeItem: (k: string) => void values.delete(k) }
    const timeouts: number[] = []
    const w = new IdleWatcher({ storage, maxIdleMinutes: () => limit, onTimeout: () => timeouts.push(now.t), now: () => now.t })
    return { w, timeouts, values }
  }

  it.each([
    ['more idle minutes than allowed', 30, 31 * 60_000, 1],
    ['exactly the allowed minutes', 30, 30 * 60_000, 0],
    ['the next calendar day', 30, 24 * 3600_000, 1],
    ['a limit of 0, even the next day', 0, 48 * 3600_000, 0],
  ])('after %s: %s time-outs', (_name, limit, idle, count) => {
    vi.useFakeTimers()
    const now = { t: new Date(2025, 0, 2, 9, 0).getTime() }
    const { w, timeouts } = watcher(limit, now)
    w.recordLogin()
    w.recordActivity()
    now.t += idle
    w.check()
    w.check()
    expect(timeouts).toHaveLength(count)
    w.reset()
  })

  it('reset stops the check and removes the stored values', () => {
    vi.useFakeTimers()
    const now = { t: Date.now() }
    const { w, timeouts, values } = watcher(1, now)
    w.recordLogin()
    w.reset()
    now.t += 3600_000
    vi.advanceTimersByTime(60_000)
    expect(timeouts).toEqual([])
    expect(values.size).toBe(0)
  })
})
