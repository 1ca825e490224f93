import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { RowChanges } from '../../src/core/keyedRowModel'
import { linkClient } from '../../src/core/linkClient'
import { CommandCode } from '../../src/core/protocol'
import { cancelAlgoOrders, queryParentOrders } from '../../src/trading/algoRequests'
import { AMOUNT_PRECISION_ERROR, emptyAlgoForm, type AlgoForm } from '../../src/trading/algoRules'
import { createParentOrderList } from '../../src/screens/algo/parentOrderList'
import { submitAlgoOrder, type AlgoSubmitUi } from '../../src/screens/algo/submitAlgo'
import type { ConfirmRow } from '../../src/trading/orderConfirm'
import { settle, type FakeNative } from '../core/fakeNative'
import { push } from '../core/linkTestSupport'
import { setUpTrading, tearDownTrading, type TradeServer } from '../trade/tradeSupport'

const pingan = { code: '000001', name: '平安银行', market: 2, status: 0 }
const vwap = {
  algoId: 'vwap',
  algoName: 'VWAP',
  algoParamsSchema: [
    {
      name: 'side',
      displayName: '方向',
      type: 'integer',
      required: true,
      options: [
        { value: 1, label: 'A' },
        { value: 2, label: 'B' },
      ],
    },
    { name: 'limit', displayName: '限价', type: 'double', required: false },
  ],
}

function form(patch: Partial<AlgoForm> = {}): AlgoForm {
  return { ...emptyAlgoForm(), algoId: 'vwap', algoName: 'VWAP', code: '000001', name: '平安银行', market: 2, quantity: 800, amount: 12.5, ...patch }
}

function recordingUi(answer: boolean) {
  const asked: { rows: ConfirmRow[]; button: string }[] = []
  const notices: string[] = []
  const errors: string[] = []
  const ui: AlgoSubmitUi = {
    confirmRows: async (rows, button) => {
      asked.push({ rows, button })
      return answer
    },
    notifySuccess: (title) => notices.push(title),
    showError: (text) => errors.push(text),
  }
  return { ui, asked, notices, errors }
}

let fake: FakeNative
let server: TradeServer

afterEach(async () => {
  vi.useRealTimers()
  await tearDownTrading()
})

describe('creating a parent order', () => {
  beforeEach(async () => {
    ;({ fake, server } = await setUpTrading([1, 2]))
    server.answers['20'] = () => ({ result: true })
  })

  it('sends at once without the dialog, to the cluster of the market', async () => {
    const { ui, asked, notices } = recordingUi(true)
    const outcome = await submitAlgoOrder(form(), pingan, vwap, { side: 2 }, { singleTradeAck: false, successOrderNotify: true }, ui)
    expect(outcome).toEqual({ status: 'sent', result: true })
    expect(asked).toEqual([])
    expect(notices).toEqual(['下单成功'])
    const [[, data, cluster]] = server.sent('20') as [[string, Record<string, unknown>, number]]
    expect(cluster).toBe(2)
    expect(data).toMatchObject({ code: '000001', market: 2, amount: 125000, algoParams: { side: 2, limit: null } })
  })

  it('opens the confirmation on an error and never sends it, even when confirmed', async () => {
    const { ui, asked } = recordingUi(true)
    const outcome = await submitAlgoOrder(form({ endTime: null }), pingan, vwap, { side: 2 }, { singleTradeAck: false, successOrderNotify: false }, ui)
    expect(outcome.status).toBe('cancelled')
    expect(asked[0]!.button).toBe('创建')
    expect(asked[0]!.rows.find((r) => r.label === '结束时间')?.error).toBe('请选择结束时间')
    expect(server.sent('20')).toEqual([])
  })

  it('asks with singleTradeAck on, and a cancelled dialog sends nothing', async () => {
    const { ui, asked } = recordingUi(false)
    await submitAlgoOrder(form(), pingan, vwap, { side: 1 }, { singleTradeAck: true, successOrderNotify: false }, ui)
    expect(asked).toHaveLength(1)
    expect(asked[0]!.rows.find((r) => r.label === '方向')?.value).toBe('A')
    expect(server.sent('20')).toEqual([])
  })

  it('shows no notice without the setting, and shows a failure', async () => {
    const quiet = recordingUi(true)
    await submitAlgoOrder(form(), pingan, vwap, { side: 2 }, { singleTradeAck: false, successOrderNotify: false }, quiet.ui)
    expect(quiet.notices).toEqual([])
    server.answers['20'] = () => {
      throw '母单金额不足'
    }
    const outcome = await submitAlgoOrder(form(), pingan, vwap, { side: 2 }, { singleTradeAck: false, successOrderNotify: true }, quiet.ui)
    expect(outcome).toEqual({ status: 'failed', error: '母单金额不足' })
    expect(quiet.errors).toEqual(['母单金额不足'])
  })

  it.each([[{}], [{ result: null }], [{ result: '' }], [null]])(
    'reports an answer with neither result nor error (%j) as unconfirmed, never as a success or a failure',
    async (reply) => {
      server.answers['20'] = () => reply
      const { ui, notices, errors } = recordingUi(true)
      const outcome = await submitAlgoOrder(form(), pingan, vwap, { side: 2 }, { singleTradeAck: false, successOrderNotify: true }, ui)
      const text = '服务器未确认创建结果。结果未知的母单可能已被接受，请先在母单列表中核对，不会自动重发'
      expect(outcome).toEqual({ status: 'unknown', error: text })
      expect(errors).toEqual([text])
      expect(server.sent('20')).toHaveLength(1)
      expect(notices).toEqual([])
    },
  )

  // 母单金额 in yuan → what goes out (1/10,000 yuan, an integer), or the row's error and nothing sent.
  it.each([
    [12.5, 125000, ''],
    [0.01, 100, ''],
    [0, 0, ''],
    [1234567.89, 12345678900, ''],
    [12.34567, null, AMOUNT_PRECISION_ERROR],
    [0.001, null, AMOUNT_PRECISION_ERROR],
    [-1, null, AMOUNT_PRECISION_ERROR],
  ])('母单金额 %s yuan', async (amount, wire, error) => {
    const { ui, asked } = recordingUi(true)
    await submitAlgoOrder(form({ amount }), pingan, vwap, { side: 2 }, { singleTradeAck: false, successOrderNotify: false }, ui)
    const sent = server.sent('20')
    if (wire === null) {
      expect(asked[0]!.rows.find((r) => r.label === '母单金额')?.error).toBe(error)
      expect(sent).toEqual([])
    } else {
      expect(asked).toEqual([])
      expect(sent).toHaveLength(1)
      expect(sent[0]![1].amount).toBe(wire)
      expect(Number.isInteger(sent[0]![1].amount)).toBe(true)
    }
  })
})

describe('the parent-order list', () => {
  const order = (patch: Record<string, unknown>) => ({
    id: 1,
    algoOrderId: 1,
    algoId: 'vwap',
    code: '000001',
    name: '平安银行',
    status: 3,
    progress: 0.1,
    ...patch,
  })

  function makeList(gridReady = true) {
    const updates: RowChanges[] = []
    const marks: unknown[] = []
    const errors: string[] = []
    const list = createParentOrderList({
      query: () => queryParentOrders(),
      cancel: (groups) => cancelAlgoOrders(groups),
      applyUpdate: (changes) => {
        updates.push(changes)
        return gridReady
      },
      onMark: (id) => marks.push(id),
      showError: (text) => errors.push(text),
    })
    return { list, updates, marks, errors }
  }

  beforeEach(async () => {
    ;({ fake, server } = await setUpTrading([1, 2]))
    server.answers['202'] = () => ({})
    server.answers['204'] = () => ({})
  })

  it('loads from every cluster and follows the merged pushes of both', async () => {
    const { list, updates } = makeList()
    linkClient.on(CommandCode.ALGO_TRADE_PUSH, 'algo-trade-mother-order', list.onPush)
    await list.load()
    expect(server.sent('202').map(([, , cluster]) => cluster)).toEqual([1, 2])
    expect(list.loading.value).toBe(false)

    vi.useFakeTimers()
    push(fake, 1, '203', { algoOrders: [order({ id: 1, algoOrderId: 1 })] })
    // One parent order as the whole data; the same id on the other cluster is another row.
    push(fake, 2, '203', order({ id: 1, algoOrderId: 1, code: '600000', status: 1 }))
    expect(list.filteredRows()).toEqual([])
    vi.advanceTimersByTime(2000)
    expect(list.filteredRows().map((r) => `${r._cluster}:${r.code}`).sort()).toEqual(['1:000001', '2:600000'])
    expect(updates).toHaveLength(1)
    expect(updates[0]!.add).toHaveLength(2)
    // The grid took them as a transaction: given the rows whole too, it would show them twice.
    expect(list.rows.value).toEqual([])

    push(fake, 1, '203', { algoOrders: [order({ id: 1, status: 5, progress: 1 })] })
    vi.advanceTimersByTime(2000)
    expect(updates[1]).toMatchObject({ add: [], remove: [], update: [{ _cluster: 1, status: 5, progress: 1 }] })
  })

  it('shows what the filter and search pass, keeping the mark across rebuilds and pushes', () => {
    const { list, updates, marks } = makeList()
    list.onPush([
      order({ id: 1, algoOrderId: 11, _cluster: 1 }),
      order({ id: 2, algoOrderId: 12, algoId: 'twap', code: '600000', name: '浦发银行', _cluster: 1 }),
    ])
    expect(list.filteredRows()).toHaveLength(2)
    list.mark(list.filteredRows().find((r) => r.algoOrderId === 12)!, true)
    expect(marks).toEqual([12])
    list.setAlgoFilter('twap')
    expect(list.rows.value.map((r) => [r.algoOrderId, r.isClicked])).toEqual([[12, true]])
    list.setAlgoFilter(null)
    list.setSearch('平安')
    expect(list.rows.value.map((r) => r.algoOrderId)).toEqual([11])
    // A pushed order the search does not pass stays out; one it passes comes in.
    updates.length = 0
    list.onPush([order({ id: 3, algoOrderId: 13, code: '600036', name: '招商银行', _cluster: 2 })])
    expect(updates).toEqual([])
    list.setSearch('')
    expect(list.rows.value.map((r) => [r.algoOrderId, r.isClicked])).toEqual([
      [13, false],
      [11, false],
      [12, true],
    ])
    list.clearMark()
    expect(marks.at(-1)).toBeNull()
    expect(list.rows.value.some((r) => r.isClicked)).toBe(false)
  })

  it('gives a grid that is not ready yet the pushed rows whole', () => {
    const { list, updates } = makeList(false)
    list.onPush([order({ id: 1, algoOrderId: 11, _cluster: 1 })])
    list.onPush([order({ id: 1, algoOrderId: 11, _cluster: 1, status: 5 })])
    expect(updates).toHaveLength(2)
    expect(list.rows.value.map((r) => [r.algoOrderId, r.status])).toEqual([[11, 5]])
  })

  it('cancels with one request per cluster holding selected orders', async () => {
    const { list } = makeList()
    const done = await list.cancel([
      order({ algoOrderId: 11, _cluster: 1 }),
      order({ algoOrderId: 21, _cluster: 2 }),
      order({ algoOrderId: 12, _cluster: 1 }),
    ])
    expect(done).toBe(true)
    expect(server.sent('204')).toEqual([
      ['204', { algoOrderId: [11, 12] }, 1],
      ['204', { algoOrderId: [21] }, 2],
    ])
  })

  it('shows the failures of a cancel and of a load without a cluster', async () => {
    const { list, errors } = makeList()
    server.answers['204'] = (_d, cluster) => {
      if (cluster === 2) throw '母单已结束'
      return {}
    }
    expect(await list.cancel([order({ _cluster: 1 }), order({ _cluster: 2 })])).toBe(false)
    expect(errors).toEqual(['母单已结束'])
    await linkClient.disconnectAll()
    await settle()
    await list.load()
    expect(errors.at(-1)).toBe('WebSocket 未连接')
    expect(list.loading.value).toBe(false)
  })
})
