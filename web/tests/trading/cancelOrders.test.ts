import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  cancelOnDoubleClick,
  cancelOrders,
  cancelReplaceOrders,
  cancelReplaceSelectedOrders,
  cancelSelectedOrders,
  isCancellable,
  listenCancelPushes,
  type CancelSettings,
  type CancelUi,
} from '../../src/trading/cancelOrders'
import type { LinkClient } from '../../src/core/linkClient'
import { pageBus } from '../../src/core/pageBus'
import { installFakeNative, removeFakeNative, type FakeNative } from '../core/fakeNative'
import { FakeTradeStore } from '../core/fakeTradeStore'
import { connectable, makeLink, push } from '../core/linkTestSupport'

let fake: FakeNative
let store: FakeTradeStore
let link: LinkClient
let requests: { cmd: string; data: Record<string, unknown>; cluster: number }[]
let failCluster: Record<number, string>

const ctx = (cluster: number) => ({ cluster, security: '模拟证券', account: 'u_1', tradeDate: '20250102' })

beforeEach(async () => {
  fake = installFakeNative()
  connectable(fake)
  store = new FakeTradeStore(fake)
  requests = []
  failCluster = {}
  fake.handlers.ws_request = (args) => {
    const cluster = args.cluster as number
    if (failCluster[cluster]) throw failCluster[cluster]
    requests.push({ cmd: args.cmd as string, data: args.data as Record<string, unknown>, cluster })
    return {}
  }
  const made = makeLink()
  link = made.link
  await link.connect('ws://1', 1)
  await link.connect('ws://2', 2)
  made.cache.setContexts([ctx(1), ctx(2)])
})
afterEach(() => {
  vi.useRealTimers()
  removeFakeNative()
  pageBus.clear()
})

function recordingUi(answers: boolean[] = []) {
  const log: string[] = []
  const ui: CancelUi = {
    confirm: async (title, text) => {
      log.push(`ask ${title}: ${text}`)
      return answers.length ? answers.shift()! : true
    },
    notifySuccess: (title, text) => void log.push(`ok ${title}${text ? `: ${text}` : ''}`),
    notifyError: (title, text) => void log.push(`fail ${title}: ${text}`),
    showError: (text) => void log.push(`error ${text}`),
    showWarning: (text) => void log.push(`warning ${text}`),
    showInfo: (text) => void log.push(`info ${text}`),
  }
  return { ui, log }
}

const settings = (patch: Partial<CancelSettings> = {}): CancelSettings => ({
  allowDoubleClickCancel: true,
  successCancelNotify: true,
  maxCancelOrders: 500,
  ...patch,
})

describe('cancellable orders', () => {
  it.each([
    [{ status: 0 }, true],
    [{ status: 2 }, true],
    [{ status: '4' }, true],
    [{ status: 7 }, true],
    [{ status: 1 }, false],
    [{ status: 5 }, false],
    [{ status: 4, briefStatus: 3 }, false],
    [{}, false],
  ])('%o → %s', (order, expected) => {
    expect(isCancellable(order)).toBe(expected)
  })
})

describe('cancel commands', () => {
  it('sends one request per cluster, looking bare ids up in the cached orders', async () => {
    store.records.set('模拟证券|u_1|20250102|orders|77', { id: 77 })
    const result = await cancelOrders([{ id: 'a', _cluster: 2 }, { xid: 'b', _cluster: 1 }, '77', { id: 'c', _cluster: 2 }], link)
    expect(result).toEqual({ clusters: [2, 1], failures: [] })
    expect(requests).toEqual(
      expect.arrayContaining([
        { cmd: '13', data: { orders: ['a', 'c'] }, cluster: 2 },
        { cmd: '13', data: { orders: ['b', '77'] }, cluster: 1 },
      ]),
    )
    expect(requests).toHaveLength(2)
  })

  it('sends nothing when one order has no known cluster', async () => {
    await expect(cancelOrders([{ id: 'a', _cluster: 1 }, 'missing'], link)).rejects.toBe('找不到委托 missing 对应的交易中心')
    expect(requests).toEqual([])
  })

  it("records a cluster's failure and still sends to the others", async () => {
    failCluster[1] = '撤单服务不可用'
    const result = await cancelOrders([{ id: 'a', _cluster: 1 }, { id: 'b', _cluster: 2 }], link)
    expect(result.failures).toEqual([{ cluster: 1, error: '撤单服务不可用' }])
    expect(requests).toEqual([{ cmd: '13', data: { orders: ['b'] }, cluster: 2 }])
  })

  it('cancel-and-replace carries the chosen price type and float, and leaves out what was not chosen', async () => {
    await cancelReplaceOrders([{ id: 'a', _cluster: 1 }], 70, 1.01, link)
    await cancelReplaceOrders([{ id: 'b', _cluster: 1 }], null, 0, link)
    expect(requests.map((r) => r.data)).toEqual([
      { orders: ['a'], supplePrice: 70, priceFloat: 1.01 },
      { orders: ['b'], priceFloat: 0 },
    ])
    expect(requests.every((r) => r.cmd === '14')).toBe(true)
  })
})

describe('double-click cancel', () => {
  const row = { xid: 'X1', status: 4, _cluster: 2 }

  it.each([
    ['off', { allowDoubleClickCancel: false }, row, ['warning 未开启双击撤单，请前往设置中开启']],
    ['off, filled order', { allowDoubleClickCancel: false }, { ...row, status: 1 }, ['warning 未开启双击撤单，请前往设置中开启']],
    ['on, filled order', {}, { ...row, status: 1 }, ['info 所选委托不可撤单']],
  ])('%s', async (_name, patch, order, log) => {
    const { ui, log: seen } = recordingUi()
    expect(await cancelOnDoubleClick(order, { settings: settings(patch), ui, link })).toBe('ignored')
    expect(seen).toEqual(log)
    expect(requests).toEqual([])
  })

  it('asks, cancels by xid on the row\'s cluster and notifies', async () => {
    const { ui, log } = recordingUi()
    expect(await cancelOnDoubleClick(row, { settings: settings(), ui, link })).toBe('sent')
    expect(requests).toEqual([{ cmd: '13', data: { orders: ['X1'] }, cluster: 2 }])
    expect(log).toEqual(['ask 撤单确认: 确定要对所选委托进行撤单吗', 'ok 撤单提交成功'])
  })

  it('shows a failed cluster as an error, not as success', async () => {
    failCluster[2] = '委托不存在'
    const { ui, log } = recordingUi()
    expect(await cancelOnDoubleClick(row, { settings: settings(), ui, link })).toBe('failed')
    expect(log).toEqual(['ask 撤单确认: 确定要对所选委托进行撤单吗', 'error 深圳中心: 委托不存在'])
  })
})

function listHooks() {
  const calls: string[] = []
  return { calls, hooks: { clearSelection: () => void calls.push('clear'), applyFilter: () => void calls.push('filter') } }
}

const selected = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `o${i}`, status: 4, _cluster: 1 + (i % 2) }))

describe('cancelling selected rows', () => {
  it('1,200 orders with a limit of 500 go as chunks of 500, 500 and 200, one after another', async () => {
    const { ui, log } = recordingUi()
    const { hooks, calls } = listHooks()
    const outcome = await cancelSelectedOrders(selected(1200), hooks, { settings: settings(), ui, link })
    expect(outcome).toBe('sent')
    const perChunk = [0, 1, 2, 3, 4, 5].map((i) => (requests[i]!.data.orders as string[]).length)
    expect(perChunk).toEqual([250, 250, 250, 250, 100, 100])
    expect(requests.map((r) => (r.data.orders as string[])[0])).toEqual(['o0', 'o1', 'o500', 'o501', 'o1000', 'o1001'])
    expect(log).toEqual([
      'ask 撤单确认: 确定要对所选委托进行撤单吗',
      'ask 分批撤单确认: 撤单数量1200,超过单次最大撤单数量500,将分为3次撤单',
      'ok 分批撤单进度: 第1分次批量撤单提交成功',
      'ok 分批撤单进度: 第2分次批量撤单提交成功',
      'ok 分批撤单进度: 第3分次批量撤单提交成功',
    ])
    expect(calls).toEqual(['clear', 'filter'])
  })

  it('a failing chunk shows its error, stops and clears the selection', async () => {
    const { ui, log } = recordingUi()
    const { hooks, calls } = listHooks()
    let chunk = 0
    fake.handlers.ws_request = (args) => {
      if ((args.data as { orders: string[] }).orders[0] === 'o500') chunk += 1
      if (chunk > 0) throw '请求超时'
      requests.push({ cmd: args.cmd as string, data: args.data as Record<string, unknown>, cluster: args.cluster as number })
      return {}
    }
    expect(await cancelSelectedOrders(selected(1200), hooks, { settings: settings(), ui, link })).toBe('failed')
    expect(requests).toHaveLength(2)
    expect(log.slice(2)).toEqual(['ok 分批撤单进度: 第1分次批量撤单提交成功', 'error 上海中心: 请求超时；深圳中心: 请求超时'])
    expect(calls).toEqual(['clear'])
  })

  it('a single request clears and refilters also when it fails', async () => {
    const { ui, log } = recordingUi()
    const { hooks, calls } = listHooks()
    expect(await cancelSelectedOrders([{ id: 'x', status: 4 }], hooks, { settings: settings(), ui, link })).toBe('failed')
    expect(log.at(-1)).toBe('error 找不到委托 x 对应的交易中心')
    expect(calls).toEqual(['clear', 'filter'])
  })

  it('declining a question sends nothing', async () => {
    const { ui } = recordingUi([true, false])
    const { hooks, calls } = listHooks()
    expect(await cancelSelectedOrders(selected(501), hooks, { settings: settings(), ui, link })).toBe('cancelled')
    expect(requests).toEqual([])
    expect(calls).toEqual([])
  })

  it('cancel-and-replace uses its own texts and silent success without the setting', async () => {
    const { ui, log } = recordingUi()
    const { hooks } = listHooks()
    await cancelReplaceSelectedOrders(selected(3), { supplePrice: 80 }, hooks, {
      settings: settings({ maxCancelOrders: 2, successCancelNotify: false }),
      ui,
      link,
    })
    expect(log).toEqual([
      'ask 撤单补单确认: 确定要对所选委托进行撤单补单吗',
      'ask 分批撤单补单确认: 撤单补单数量3,超过单次最大撤单数量2,将分为2次撤单补单',
    ])
    expect(requests.map((r) => [r.cmd, r.cluster, r.data])).toEqual([
      ['14', 1, { orders: ['o0'], supplePrice: 80 }],
      ['14', 2, { orders: ['o1'], supplePrice: 80 }],
      ['14', 1, { orders: ['o2'], supplePrice: 80 }],
    ])
  })
})

describe('cancel pushes', () => {
  it('notify per batch: success only with the setting, failure always', async () => {
    vi.useFakeTimers()
    const { ui, log } = recordingUi()
    let notifyOnSuccess = false
    listenCancelPushes({ link, ui, successCancelNotify: () => notifyOnSuccess })
    push(fake, 1, '121', { origXid: 11 })
    push(fake, 2, '122', { origXid: 12 })
    await vi.advanceTimersByTimeAsync(600)
    expect(log).toEqual(['fail 撤单失败: XID:12撤单失败'])
    notifyOnSuccess = true
    push(fake, 1, '121', { origXid: 13 })
    await vi.advanceTimersByTimeAsync(600)
    push(fake, 1, '121', { origXid: 14 })
    push(fake, 2, '121', { origXid: 15 })
    push(fake, 1, '122', { origXid: 16 })
    push(fake, 1, '122', { origXid: 17 })
    push(fake, 1, '122', { origXid: 18 })
    await vi.advanceTimersByTimeAsync(600)
    expect(log.slice(1)).toEqual(['ok 撤单成功: XID:13撤单成功', 'ok 撤单成功: 撤单成功 2 笔', 'fail 撤单失败: 撤单失败 3 笔'])
  })

  it('a later registration replaces the earlier one', async () => {
    vi.useFakeTimers()
    const first = recordingUi()
    const second = recordingUi()
    listenCancelPushes({ link, ui: first.ui, successCancelNotify: () => true })
    listenCancelPushes({ link, ui: second.ui, successCancelNotify: () => true })
    push(fake, 1, '122', { origXid: 1 })
    await vi.advanceTimersByTimeAsync(600)
    expect(first.log).toEqual([])
    expect(second.log).toEqual(['fail 撤单失败: XID:1撤单失败'])
  })
})
