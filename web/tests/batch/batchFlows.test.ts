import { describe, expect, it } from 'vitest'
import { importBatchFile, type ImportDeps } from '../../src/screens/batch/batchImport'
import { newBatchRow, type BatchOrderEntry, type BatchRow, type CodeQuery } from '../../src/trading/batchRows'
import { submitBatch, type SubmitDeps } from '../../src/screens/batch/batchSubmit'
import type { RowOutcome } from '../../src/trading/batchOutcomes'
import { parseCsv } from '../../src/core/importFile'

const HEADER = '证券代码,方向,市场,价格条件,委托价格,委托数量'

function importUi() {
  const log: string[] = []
  return {
    log,
    ui: {
      alert: (title: string, text: string) => void log.push(`alert ${title}: ${text}`),
      showError: (text: string) => void log.push(`error ${text}`),
      progress: (text: string, percent: number) => void log.push(`${percent} ${text}`),
    },
  }
}

function importDeps(csv: string, patch: Partial<ImportDeps> = {}) {
  let id = 0
  const queries: CodeQuery[][] = []
  const deps: ImportDeps = {
    read: async () => parseCsv(csv),
    queryCodes: async (list) => {
      queries.push(list)
      return { dataList: list.map((q) => (q.code === '999999' ? { error: '证券代码不存在' } : { name: `N${q.code}` })) }
    },
    maxBatchCount: 2,
    nextId: () => id++,
    lookup: async (code, market) => ({ code, market, priceTick: 100, minPrice: 10_000, maxPrice: 1_000_000, buyQtyUnit: 100, buyQtyUpperLimit: 1_000_000 }),
    ...patch,
  }
  return { deps, queries }
}

describe('importing a file', () => {
  it('checks rows, then codes chunk by chunk with progress', async () => {
    const csv = `${HEADER}\n600000,1,1,2,10,100\n999999,1,1,2,10,100\n000001,3,2,2,,100\n60000,1,1,2,10,100\n`
    const { deps, queries } = importDeps(csv)
    const { ui, log } = importUi()
    const rows = (await importBatchFile('/f.csv', deps, ui))!.rows
    expect(rows.map((r) => [r.id, r.name, r.error])).toEqual([
      [0, 'N600000', ''],
      [1, '', '证券代码不存在'],
      [2, 'N000001', '委托价格不能为空；方向不在允许范围（1、2）内'],
      [3, '', '证券代码应为6位数字'], // not asked about
    ])
    expect(queries).toEqual([
      [
        { id: 0, code: '600000', market: '1' },
        { id: 1, code: '999999', market: '1' },
      ],
      [{ id: 2, code: '000001', market: '2' }],
    ])
    expect(log).toEqual([
      '5 正在读取文件...',
      '20 正在校验文件格式...',
      '30 正在映射并校验导入数据...',
      '35 正在校验证券代码...',
      '65 正在校验证券代码（1/2）...',
      '95 正在校验证券代码（2/2）...',
      '96 正在校验证券交易规则...',
      '100 导入完成',
    ])
  })

  it('fails only the rows of a security whose look-up fails', async () => {
    const csv = `${HEADER}\n600000,1,1,2,10,100\n000001,1,2,2,10,100\n600000,2,1,2,10,100\n`
    const { deps } = importDeps(csv, {
      lookup: async (code, market) => {
        if (code === '600000') throw '请求超时'
        return { code, market, priceTick: 100, minPrice: 10_000, maxPrice: 1_000_000, buyQtyUnit: 100, buyQtyUpperLimit: 1_000_000 }
      },
    })
    const { ui, log } = importUi()
    const rows = (await importBatchFile('/f.csv', deps, ui))!.rows
    expect(rows.map((r) => [r.code, r.error])).toEqual([
      ['600000', '证券信息查询失败：请求超时'],
      ['000001', ''],
      ['600000', '证券信息查询失败：请求超时'],
    ])
    expect(log.at(-1)).toBe('100 导入完成')
  })

  it.each([
    ['a missing header', '证券代码,方向,市场,委托价格,委托数量\n600000,1,1,10,100', 'alert 错误提示: 文件格式错误，表头缺失：价格条件'],
    ['a header only', `${HEADER}\n\n`, 'alert 错误提示: 没有可以导入的数据'],
  ])('stops at %s before any code check', async (_name, csv, message) => {
    const { deps, queries } = importDeps(csv)
    const { ui, log } = importUi()
    expect(await importBatchFile('/f.csv', deps, ui)).toBeNull()
    expect(log.at(-1)).toBe(message)
    expect(queries).toEqual([])
  })

  it.each([
    ['a read error', { read: async () => Promise.reject('Failed to read file /f.csv: denied') }, 'error Failed to read file /f.csv: denied'],
    ['a short reply', { queryCodes: async () => ({ dataList: [] }) }, 'error 证券代码校验返回数据不完整'],
    ['a failing request', { queryCodes: async () => Promise.reject('连接断开') }, 'error 连接断开'],
  ])('reports %s as an error message and gives no rows', async (_name, patch, message) => {
    const { deps } = importDeps(`${HEADER}\n600000,1,1,2,10,100`, patch as Partial<ImportDeps>)
    const { ui, log } = importUi()
    expect(await importBatchFile('/f.csv', deps, ui)).toBeNull()
    expect(log.at(-1)).toBe(message)
  })
})

function validRows(sh: number, sz: number): BatchRow[] {
  const make = (market: string, i: number): BatchRow => ({
    ...newBatchRow(i),
    code: `${market}${String(i).padStart(5, '0')}`,
    side: '1',
    market,
    priceType: '2',
    price: '1.5',
    quantity: '100',
  })
  return [...Array.from({ length: sh }, (_, i) => make('1', i)), ...Array.from({ length: sz }, (_, i) => make('2', sh + i))]
}

function submitSetup(patch: Partial<SubmitDeps> = {}, answer = true) {
  const log: string[] = []
  const sent: { cluster: number; orders: BatchOrderEntry[] }[] = []
  const outcomes = new Map<number, RowOutcome>()
  const deps: SubmitDeps = {
    maxBatchCount: 200,
    successOrderNotify: true,
    targetOf: (m) => m,
    send: async (orders, cluster) => void sent.push({ cluster, orders }),
    outcomeOf: (id) => outcomes.get(id),
    record: (id, outcome) => void (outcome ? outcomes.set(id, outcome) : outcomes.delete(id)),
    ...patch,
  }
  const ui = {
    confirm: async (title: string, text: string) => {
      log.push(`ask ${title}: ${text}`)
      return answer
    },
    notifySuccess: (title: string, text: string) => void log.push(`ok ${title}: ${text}`),
    notifyFailure: (title: string, text: string) => void log.push(`fail ${title}: ${text}`),
    showError: (text: string) => void log.push(`error ${text}`),
  }
  return { deps, ui, log, sent, outcomes }
}

describe('submitting a batch', () => {
  it('asks, then sends chunks per cluster in first-seen order, one after another', async () => {
    const rows = [...validRows(250, 200)].reverse() // Shenzhen first
    rows.push({ ...newBatchRow(999), error: '委托价格不能为空' })
    const { deps, ui, log, sent } = submitSetup()
    const outcome = await submitBatch(rows, deps, ui)
    expect(outcome).toEqual({ status: 'sent', orders: 450, requests: 3 })
    expect(sent.map((s) => [s.cluster, s.orders.length])).toEqual([
      [2, 200],
      [1, 200],
      [1, 50],
    ])
    expect(sent[0]!.orders[0]).toEqual({ code: '200449', side: 1, market: 2, priceType: 2, price: 15000, quantity: 100 })
    expect(log).toEqual([
      'ask 分批下单确认: 批量报单数量450，超过单次最大批量报单数量，将分为3次报单',
      'ok 分批下单进度: 批量下单完成 1 / 3',
      'ok 分批下单进度: 批量下单完成 2 / 3',
      'ok 分批下单进度: 批量下单完成 3 / 3',
      'ok 批量下单成功: 成功下单 450 条',
    ])
  })

  it('with one connected cluster sends every market there, without a question for one chunk', async () => {
    const { deps, ui, log, sent } = submitSetup({ targetOf: () => 1, successOrderNotify: false })
    await submitBatch(validRows(3, 4), deps, ui)
    expect(sent.map((s) => [s.cluster, s.orders.length])).toEqual([[1, 7]])
    expect(log).toEqual([])
  })

  it('sends nothing when the question is declined', async () => {
    const { deps, ui, sent } = submitSetup({}, false)
    expect(await submitBatch(validRows(201, 0), deps, ui)).toEqual({ status: 'cancelled' })
    expect(sent).toEqual([])
  })

  it('refuses the whole batch when no cluster takes an order', async () => {
    const { deps, ui, log, sent } = submitSetup({ targetOf: () => null })
    expect(await submitBatch(validRows(1, 0), deps, ui)).toMatchObject({ status: 'failed', error: '无法识别订单市场' })
    expect(sent).toEqual([])
    expect(log).toEqual(['error 无法识别订单市场'])
  })

  it('shows progress for two requests even when each cluster has fewer rows than a chunk', async () => {
    const { deps, ui, log, sent } = submitSetup({ successOrderNotify: false })
    expect(await submitBatch(validRows(2, 3), deps, ui)).toEqual({ status: 'sent', orders: 5, requests: 2 })
    expect(sent.map((s) => [s.cluster, s.orders.length])).toEqual([[1, 2], [2, 3]])
    expect(log).toEqual(['ok 分批下单进度: 批量下单完成 1 / 2', 'ok 分批下单进度: 批量下单完成 2 / 2'])
  })

  it('a refused chunk: the rows remember it; a retry sends only the refused and the unsent rows', async () => {
    let calls = 0
    const { deps, ui, log, sent, outcomes } = submitSetup({
      send: async (orders, cluster) => {
        calls += 1
        sent.push({ cluster, orders })
        if (calls === 2) throw '资金不足'
      },
    })
    const rows = validRows(5, 0)
    const setup = { ...deps, maxBatchCount: 2 }
    expect(await submitBatch(rows, setup, ui)).toMatchObject({ status: 'failed', error: '资金不足' })
    expect(rows.map((r) => outcomes.get(r.id)?.state)).toEqual(['placed', 'placed', 'refused', 'refused', undefined])
    expect(outcomes.get(2)).toEqual({ state: 'refused', text: '资金不足' })
    expect(log.slice(1)).toEqual([
      'ok 分批下单进度: 批量下单完成 1 / 3',
      'error 资金不足',
      'fail 批量下单结果: 已下单 2 条，被拒绝 2 条，结果未知 0 条，未发送 1 条。',
    ])
    sent.length = 0
    log.length = 0
    expect(await submitBatch(rows, setup, ui)).toEqual({ status: 'sent', orders: 3, requests: 2 })
    expect(sent.flatMap((s) => s.orders.map((o) => o.code))).toEqual(['100002', '100003', '100004'])
    expect(rows.every((r) => outcomes.get(r.id)?.state === 'placed')).toBe(true)
    // nothing left to send: a third press sends nothing
    sent.length = 0
    expect(await submitBatch(rows, setup, ui)).toEqual({ status: 'cancelled' })
    expect(sent).toEqual([])
  })

  it.each([
    ['a timeout', '请求超时', 'unknown'],
    ['a closed connection', 'WebSocket connection closed', 'unknown'],
    ['a cluster gone before sending', '中心 1 未连接', undefined],
  ] as const)('%s leaves its chunk %s and the rows are not resent on their own', async (_name, failure, state) => {
    let calls = 0
    const { deps, ui, log, sent, outcomes } = submitSetup({
      maxBatchCount: 2,
      send: async (orders, cluster) => {
        calls += 1
        sent.push({ cluster, orders })
        if (calls === 1) throw failure
      },
    })
    const rows = validRows(3, 0)
    await submitBatch(rows, deps, ui)
    expect(rows.map((r) => outcomes.get(r.id)?.state)).toEqual([state, state, undefined])
    if (state === 'unknown') {
      expect(log.at(-1)).toBe(
        'fail 批量下单结果: 已下单 0 条，被拒绝 0 条，结果未知 2 条，未发送 1 条。结果未知的委托可能已被接受，请先在委托列表中核对，不会自动重发',
      )
    }
    sent.length = 0
    await submitBatch(rows, deps, ui)
    const again = sent.flatMap((s) => s.orders.map((o) => o.code))
    expect(again).toEqual(state === 'unknown' ? ['100002'] : ['100000', '100001', '100002'])
  })

  it('stops at a failing chunk and keeps what was sent', async () => {
    let calls = 0
    const { deps, ui, log } = submitSetup({
      send: async () => {
        calls += 1
        if (calls === 2) throw '资金不足'
      },
    })
    expect(await submitBatch(validRows(450, 0), deps, ui)).toMatchObject({ status: 'failed', error: '资金不足' })
    expect(calls).toBe(2)
    expect(log.slice(1, 3)).toEqual(['ok 分批下单进度: 批量下单完成 1 / 3', 'error 资金不足'])
  })
})
