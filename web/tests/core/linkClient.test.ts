import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { HEARTBEAT_LOST_REASON } from '../../src/core/linkClient'
import { logWritesSettled } from '../../src/core/logs'
import { pageBus } from '../../src/core/pageBus'
import { installFakeNative, removeFakeNative, type FakeNative } from './fakeNative'
import { connectable, makeLink } from './linkTestSupport'

let fake: FakeNative

beforeEach(() => {
  vi.useFakeTimers()
  fake = installFakeNative()
  connectable(fake)
  fake.handlers.ws_request = ({ cmd, cluster }) => ({ echo: cmd, cluster })
})
afterEach(() => {
  vi.useRealTimers()
  removeFakeNative()
  pageBus.clear()
})

function notices(link: ReturnType<typeof makeLink>['link']) {
  const seen: unknown[] = []
  link.on('websocket', 'disconnect', (v) => seen.push(v))
  return seen
}

describe('routing of requests', () => {
  it('uses the first connected cluster and the market of an order', async () => {
    const { link } = makeLink()
    await link.connect('ws://b', 2)
    await link.connect('ws://a', 1)
    expect(link.getConnectedClusters()).toEqual([2, 1])
    await expect(link.request('15')).resolves.toEqual({ echo: '15', cluster: 2 })
    expect(link.getTargetCluster(1)).toBe(1)
    expect(link.getTargetCluster(2)).toBe(2)
    expect(link.getActiveCluster()).toBe(2)
  })

  it('sends an order for market 1 to cluster 2 when only cluster 2 is connected', async () => {
    const { link } = makeLink()
    expect(link.getTargetCluster(1)).toBeNull()
    await link.connect('ws://b', 2)
    expect(link.getTargetCluster(1)).toBe(2)
  })

  it('refuses a cluster that is not connected without a native call or log line', async () => {
    const { link } = makeLink()
    await link.connect('ws://b', 2)
    await expect(link.request('10', { code: '600000' }, 1)).rejects.toBe('中心 1 未连接')
    await logWritesSettled()
    expect(fake.callsOf('ws_request')).toEqual([])
    expect([...fake.files.keys()].filter((f) => f.endsWith('request.log'))).toEqual([])
  })

  it('logs the request without its password and passes the password on', async () => {
    const { link } = makeLink()
    await link.connect('ws://a', 1)
    await link.request('193', { password: 'pw' })
    await logWritesSettled()
    expect(fake.callsOf('ws_request')).toEqual([{ cmd: '193', data: { password: 'pw' }, cluster: 1 }])
    const log = [...fake.files].find(([f]) => f.endsWith('request.log'))?.[1]
    expect(log).toMatch(/^\[\d\d:\d\d:\d\d\] 193 \| Data: \{\}\n$/)
  })

  it('passes native and server error texts through unchanged', async () => {
    const { link } = makeLink()
    await link.connect('ws://a', 1)
    fake.handlers.ws_request = () => {
      throw '资金不足'
    }
    await expect(link.request('10', {}, 1)).rejects.toBe('资金不足')
  })

  it('requestAll gives one entry per cluster, a failed one with its error text', async () => {
    const { link } = makeLink()
    await link.connect('ws://b', 2)
    await link.connect('ws://a', 1)
    fake.handlers.ws_request = ({ cluster }) => {
      if (cluster === 1) throw new Error('boom')
      return 'ok'
    }
    await expect(link.requestAll('15')).resolves.toEqual([
      { cluster: 2, result: 'ok' },
      { cluster: 1, result: null, error: 'boom' },
    ])
  })

  it('notifies "websocket" subscribers every time a request finds nothing connected', async () => {
    const { link } = makeLink()
    const seen = notices(link)
    await expect(link.request('15')).rejects.toBe('连接断开')
    await expect(link.request('15')).rejects.toBe('连接断开')
    await expect(link.requestAll('15')).rejects.toBe('WebSocket 未连接')
    expect(seen).toEqual([
      { cluster: null, reason: '连接断开' },
      { cluster: null, reason: '连接断开' },
      { cluster: null, reason: 'WebSocket 未连接' },
    ])
  })
})

describe('connect', () => {
  it.each([
    ['a refusal', () => Promise.reject('IO error: Connection refused'), 'failed'],
    ['a native time-out text', () => Promise.reject('connect timeout'), 'timeout'],
  ])('reports %s', async (_name, connect, type) => {
    const { link } = makeLink()
    fake.handlers.ws_connect = connect
    await expect(link.connect('ws://a', 1)).resolves.toEqual({ error: true, type })
    expect(link.getConnectionStatus()).toBe(false)
  })

  it('gives up after 10 s, abandons the attempt natively and closes a late success', async () => {
    const { link } = makeLink()
    let answer: (generation: number) => void = () => {}
    fake.handlers.ws_connect = () => new Promise((resolve) => (answer = resolve))
    const result = link.connect('ws://a', 1)
    await vi.advanceTimersByTimeAsync(9_999)
    expect(fake.callsOf('ws_disconnect')).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    await expect(result).resolves.toEqual({ error: true, type: 'timeout' })
    expect(fake.callsOf('ws_disconnect')).toEqual([{ cluster: 1 }])
    // The handshake finished natively before the abandon reached it.
    answer(1)
    await vi.advanceTimersByTimeAsync(0)
    expect(link.getConnectionStatus(1)).toBe(false)
    expect(fake.callsOf('ws_disconnect')).toEqual([{ cluster: 1 }, { cluster: 1 }])
  })

  it('leaves a newer connect of the cluster alone when an abandoned handshake finishes late', async () => {
    const { link } = makeLink()
    const answers: ((generation: number) => void)[] = []
    fake.handlers.ws_connect = () => new Promise((resolve) => answers.push(resolve))
    const first = link.connect('ws://a', 1)
    await vi.advanceTimersByTimeAsync(10_000)
    await expect(first).resolves.toEqual({ error: true, type: 'timeout' })
    const second = link.connect('ws://a', 1)
    answers[1]!(2)
    await expect(second).resolves.toEqual({ success: true })
    answers[0]!(1)
    await vi.advanceTimersByTimeAsync(0)
    expect(fake.callsOf('ws_disconnect')).toEqual([{ cluster: 1 }])
    expect(link.getConnectionStatus(1)).toBe(true)
  })

  it('refuses cluster 0 without a native call', async () => {
    const { link } = makeLink()
    await expect(link.connect('ws://a', 0)).resolves.toEqual({ error: true, type: 'failed' })
    expect(fake.callsOf('ws_connect')).toEqual([])
  })
})

describe('disconnects', () => {
  it('ignores a disconnect event of an older connection', async () => {
    const { link } = makeLink()
    await link.connect('ws://a', 1)
    const seen = notices(link) // subscribers are reset at the first connect
    await link.connect('ws://a', 1) // generation 2; the page closed generation 1 itself
    fake.deliver('ws_disconnected', { cluster: 1, reason: '请检查网络连接', generation: 1 })
    await vi.advanceTimersByTimeAsync(0)
    expect(link.getConnectionStatus(1)).toBe(true)
    expect(seen).toEqual([{ cluster: 1, reason: '' }])
  })

  it('notices the first drop once and keeps the other cluster and its context', async () => {
    const { link, cache } = makeLink()
    await link.connect('ws://a', 1)
    await link.connect('ws://b', 2)
    const seen = notices(link)
    cache.setContexts([
      { cluster: 1, security: 'B', account: 'u_1', tradeDate: '20250102' },
      { cluster: 2, security: 'B', account: 'u_1', tradeDate: '20250102' },
    ])
    fake.deliver('ws_disconnected', { cluster: 2, reason: '连接断开，请重新登录', generation: 1 })
    await vi.advanceTimersByTimeAsync(0)
    expect(link.getConnectedClusters()).toEqual([1])
    expect(cache.getContexts()).toHaveLength(2)
    expect(fake.listenerCount('ws_push')).toBe(1)
    fake.deliver('ws_disconnected', { cluster: 1, reason: '请检查网络连接', generation: 1 })
    await vi.advanceTimersByTimeAsync(0)
    expect(seen).toEqual([{ cluster: 2, reason: '连接断开，请重新登录' }])
    expect(link.getConnectionStatus()).toBe(false)
    for (const event of ['ws_push', 'ws_push_error', 'ws_disconnected', 'ws_heartbeat'])
      expect(fake.listenerCount(event)).toBe(0)
    await logWritesSettled()
    const log = [...fake.files].find(([f]) => f.endsWith('websocket.log'))?.[1] ?? ''
    expect(log.split('\n').filter(Boolean).map((l) => l.replace(/^\[[^\]]+\] /, ''))).toEqual([
      'WebSocket断开 | 原因: 连接断开，请重新登录',
      'WebSocket断开 | 原因: 请检查网络连接',
    ])
  })

  it('takes a cluster as lost after 25 s without heartbeat, and heartbeats keep it', async () => {
    const { link } = makeLink()
    await link.connect('ws://a', 1)
    const seen = notices(link)
    await vi.advanceTimersByTimeAsync(20_000)
    fake.deliver('ws_heartbeat', { cluster: 1, kind: 'ping' })
    await vi.advanceTimersByTimeAsync(20_000)
    expect(link.getConnectionStatus(1)).toBe(true)
    await vi.advanceTimersByTimeAsync(5_000)
    expect(link.getConnectionStatus(1)).toBe(false)
    expect(seen).toEqual([{ cluster: 1, reason: HEARTBEAT_LOST_REASON }])
    await logWritesSettled()
    const beats = [...fake.files].find(([f]) => f.endsWith('heartbeat.json'))?.[1] ?? ''
    expect(JSON.parse(beats.trim())).toMatchObject({ type: 'heartbeat', cluster: 1, kind: 'ping' })
  })

  it('a disconnect the page asks for closes natively and notices without a reason', async () => {
    const { link } = makeLink()
    await link.connect('ws://a', 1)
    const seen = notices(link)
    await link.disconnect(1)
    expect(fake.callsOf('ws_disconnect')).toEqual([{ cluster: 1 }])
    expect(seen).toEqual([{ cluster: 1, reason: '' }])
  })
})

describe('push errors', () => {
  it('shows a burst of one command on one cluster once, with the last text', async () => {
    const { link } = makeLink()
    await link.connect('ws://a', 1)
    const shown: unknown[] = []
    pageBus.on('ws-push-error', (t) => shown.push(t))
    fake.deliver('ws_push_error', { cluster: 1, cmd: '10', errorMsg: '第一' })
    await vi.advanceTimersByTimeAsync(200)
    fake.deliver('ws_push_error', { cluster: 1, cmd: '10', errorMsg: '第二' })
    fake.deliver('ws_push_error', { cluster: 2, cmd: '10', errorMsg: { message: '另一中心' } })
    fake.deliver('ws_push_error', { cluster: 1, cmd: '11', errorMsg: '' })
    await vi.advanceTimersByTimeAsync(300)
    expect(shown).toEqual(['第二', '另一中心', '未知错误'])
  })

  it('stays silent for errors that come while the account is switching', async () => {
    const { link } = makeLink()
    await link.connect('ws://a', 1)
    const shown: unknown[] = []
    pageBus.on('ws-push-error', (t) => shown.push(t))
    link.setAccountSwitching(true)
    fake.deliver('ws_push_error', { cluster: 1, cmd: '10', errorMsg: 'x' })
    link.setAccountSwitching(false)
    await vi.advanceTimersByTimeAsync(300)
    expect(shown).toEqual([])
  })
})
