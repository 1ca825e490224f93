import { describe, expect, it, vi } from 'vitest'
import type { ParamSchema } from '../../src/trading/algoSchema'
import { parseCsv } from '../../src/core/importFile'
import { createBatchParentOrders, toBatchParentOrder, type CreateUi } from '../../src/screens/algo-import/batchCreate'
import { importAlgoFile, type AlgoImportUi } from '../../src/screens/algo-import/importFlow'
import { algoImportInputs } from '../../src/screens/algo-import/importInputs'
import type { ImportRow } from '../../src/trading/importRows'

const SCHEMA: ParamSchema[] = [
  { name: 'side', displayName: '买卖方向', type: 'integer', required: true, options: [{ value: 1, label: '买入' }, { value: 2, label: '卖出' }] },
  { name: 'participation', displayName: '参与率', type: 'double', default: 20 },
]
const HEADER = '证券代码,市场,母单股数,母单金额,是否冻结持仓,开始时间,结束时间,买卖方向,参与率'
const inputs = algoImportInputs(false)
const setup = { fixedColumns: inputs.fixedColumns, schema: SCHEMA, defaultRow: inputs.defaultRowData, validateRow: inputs.validateRow }

function recordingUi() {
  const calls: string[] = []
  const ui: AlgoImportUi = {
    error: (title, text) => calls.push(`error ${title}: ${text}`),
    warning: (title, text) => calls.push(`warning ${title}: ${text}`),
    progress: (text, percent) => calls.push(`${percent} ${text}`),
  }
  return { ui, calls }
}

function importDeps(csv: string, queryCodes = vi.fn(async (list: { code: unknown }[]) => ({ dataList: list.map((q) => ({ name: `名${String(q.code)}` })) }))) {
  let id = 0
  return {
    deps: { read: async () => parseCsv(csv), queryCodes, maxBatchCount: 2, nextId: () => id++ },
    queryCodes,
  }
}

describe('import flow', () => {
  it('maps, checks and sends the codes of all rows in chunks, reporting progress', async () => {
    const lines = ['600000,1,100,10,false,09:30,14:55,1,', '000001,2,100,10,false,9:30,14:55,1,', '600036,1,100,10,false,09:30,14:55,2,30']
    const { deps, queryCodes } = importDeps(`${HEADER}\n${lines.join('\n')}\n`)
    const { ui, calls } = recordingUi()
    const rows = await importAlgoFile('/a.csv', setup, deps, ui)
    expect(queryCodes.mock.calls.map(([list]) => list)).toEqual([
      [{ id: 0, code: '600000', market: '1' }, { id: 1, code: '000001', market: '2' }],
      [{ id: 2, code: '600036', market: '1' }],
    ])
    expect(rows!.map((r) => [r.id, r.name, r.error, r.participation])).toEqual([
      [0, '名600000', '', 20],
      [1, '名000001', '开始时间 格式错误，应为 HH:mm', 20],
      [2, '名600036', '', '30'],
    ])
    expect(calls).toEqual([
      '5 正在读取文件...',
      '20 正在校验文件格式...',
      '30 正在映射并校验导入数据...',
      '35 正在校验证券代码...',
      '65 正在校验证券代码（1/2）...',
      '95 正在校验证券代码（2/2）...',
      '100 导入完成',
    ])
  })

  it.each([
    ['a file without rows', `${HEADER}\n`, 'warning 温馨提示: 没有可导入的数据'],
    ['a missing optional column', '证券代码,市场,母单股数,母单金额,开始时间,结束时间,买卖方向\n600000,1,1,1,09:30,14:55,1\n', 'error 错误提示: 文件格式错误，表头缺失：是否冻结持仓、参与率'],
  ])('stops on %s', async (_, csv, message) => {
    const { deps, queryCodes } = importDeps(csv)
    const { ui, calls } = recordingUi()
    expect(await importAlgoFile('/a.csv', setup, deps, ui)).toBeNull()
    expect(calls.at(-1)).toBe(message)
    expect(queryCodes).not.toHaveBeenCalled()
  })

  it('fails on a reading error and on an incomplete code reply', async () => {
    const { ui, calls } = recordingUi()
    const broken = { ...importDeps('').deps, read: () => Promise.reject('failed to read file: Permission denied') }
    expect(await importAlgoFile('/a.csv', setup, broken, ui)).toBeNull()
    expect(calls.at(-1)).toBe('error 导入失败: failed to read file: Permission denied')

    const short = importDeps(`${HEADER}\n600000,1,100,10,false,09:30,14:55,1,\n000001,2,100,10,false,09:30,14:55,1,\n`, vi.fn(async () => ({ dataList: [{ name: 'x' }] })))
    expect(await importAlgoFile('/a.csv', setup, short.deps, ui)).toBeNull()
    expect(calls.at(-1)).toBe('error 导入失败: 股票代码校验返回数据不完整')

    const silent = importDeps(`${HEADER}\n600000,1,100,10,false,09:30,14:55,1,\n`, vi.fn(() => Promise.reject(undefined)))
    expect(await importAlgoFile('/a.csv', setup, silent.deps, ui)).toBeNull()
    expect(calls.at(-1)).toBe('error 导入失败: 未知错误')
  })
})

// ---- creation ---------------------------------------------------------------------

const FIXED_FIELDS = [...inputs.fixedColumns.map((c) => c.field), 'id', 'error']

function validRow(code: string, market: number | string, patch: ImportRow = {}): ImportRow {
  return {
    id: 0, code, market, quantity: '1000', amount: '12.5', frozenPosition: true,
    startTime: '09:30', endTime: '14:55', side: '1', participation: null, name: '名', error: '', ...patch,
  }
}

function creationUi(answer = true) {
  const calls: string[] = []
  const ui: CreateUi = {
    confirm: async (title, text) => {
      calls.push(`confirm ${title}: ${text}`)
      return answer
    },
    notifySuccess: (title, text) => calls.push(`success ${title}${text ? `: ${text}` : ''}`),
    showError: (text) => calls.push(`error ${text}`),
  }
  return { ui, calls }
}

function createDeps(clusters: number[], send = vi.fn(async (_data: unknown, _cluster: number): Promise<unknown> => ({ result: true }))) {
  return {
    deps: {
      maxBatchCount: 200,
      successOrderNotify: true,
      targetOf: (market: number) => (clusters.length === 0 ? null : clusters.length === 1 ? clusters[0]! : market),
      send,
    },
    send,
  }
}

describe('batch parent orders', () => {
  it('turns a row into an order: times with seconds, exact amount, parameters as read', () => {
    expect(toBatchParentOrder(validRow('600000', '1', { amount: '0.07', startTime: '09:30' }), FIXED_FIELDS)).toEqual({
      code: '600000',
      market: 1,
      quantity: 1000,
      startTime: '09:30:00',
      endTime: '14:55:00',
      amount: 700,
      frozenPosition: true,
      algoParams: { side: '1', participation: null },
    })
  })

  it('asks first, then sends chunks per cluster in first-seen order, one after another', async () => {
    const rows = [
      ...Array.from({ length: 250 }, (_, i) => validRow(`6${String(i).padStart(5, '0')}`, 1)),
      ...Array.from({ length: 200 }, (_, i) => validRow(`0${String(i).padStart(5, '0')}`, 2)),
    ]
    const { deps, send } = createDeps([1, 2])
    const { ui, calls } = creationUi()
    const outcome = await createBatchParentOrders({ algoId: 101, algoName: 'TWAP', data: rows, fixedFieldNames: FIXED_FIELDS }, deps, ui)
    expect(outcome).toEqual({ status: 'sent', orders: 450, requests: 3 })
    expect(send.mock.calls.map(([data, cluster]) => [cluster, (data as { algoId: unknown; algoOrders: unknown[] }).algoId, (data as { algoOrders: unknown[] }).algoOrders.length])).toEqual([
      [1, 101, 200],
      [1, 101, 50],
      [2, 101, 200],
    ])
    expect(calls).toEqual([
      'confirm 分批下单确认: 算法批量报单数量450，超过单次最大批量报单数量，将分为3次报单',
      'success 批量下单进度: 批量创建母单完成 1 / 3',
      'success 批量下单进度: 批量创建母单完成 2 / 3',
      'success 批量下单进度: 批量创建母单完成 3 / 3',
      'success 批量下单成功',
    ])
  })

  it('sends nothing when the question is declined or no cluster is connected', async () => {
    const rows = Array.from({ length: 3 }, (_, i) => validRow(`60000${i}`, 2))
    const declined = createDeps([1])
    const no = creationUi(false)
    expect(await createBatchParentOrders({ algoId: 1, algoName: 'A', data: rows, fixedFieldNames: FIXED_FIELDS }, { ...declined.deps, maxBatchCount: 2 }, no.ui)).toEqual({ status: 'cancelled' })
    expect(declined.send).not.toHaveBeenCalled()

    const offline = createDeps([])
    const { ui, calls } = creationUi()
    const outcome = await createBatchParentOrders({ algoId: 1, algoName: 'A', data: rows, fixedFieldNames: FIXED_FIELDS }, offline.deps, ui)
    expect(outcome).toMatchObject({ status: 'failed', sentRequests: 0 })
    expect(calls).toEqual(['error 无法识别订单市场: 2'])
    expect(offline.send).not.toHaveBeenCalled()
  })

  it('stops at a failing chunk and keeps the ones sent', async () => {
    const rows = Array.from({ length: 5 }, (_, i) => validRow(`60000${i}`, 1))
    const send = vi.fn(async (data: unknown): Promise<unknown> => {
      if ((data as { algoOrders: { code: string }[] }).algoOrders[0]!.code === '600002') throw '算法不存在'
      return { result: true }
    })
    const { deps } = createDeps([1, 2], send)
    const { ui, calls } = creationUi()
    const outcome = await createBatchParentOrders({ algoId: 1, algoName: 'A', data: rows, fixedFieldNames: FIXED_FIELDS }, { ...deps, maxBatchCount: 2 }, ui)
    expect(outcome).toEqual({ status: 'failed', error: '算法不存在', sentRequests: 1 })
    expect(send).toHaveBeenCalledTimes(2)
    expect(calls.slice(1)).toEqual(['success 批量下单进度: 批量创建母单完成 1 / 3', 'error 算法不存在'])
  })

  it('does not take an empty reply for success', async () => {
    const { deps, send } = createDeps([1], vi.fn(async () => null))
    const { ui, calls } = creationUi()
    const rows = [validRow('600000', 1), validRow('600001', 1)]
    const outcome = await createBatchParentOrders({ algoId: 1, algoName: 'A', data: rows, fixedFieldNames: FIXED_FIELDS }, { ...deps, maxBatchCount: 1 }, ui)
    expect(outcome).toMatchObject({ status: 'failed', sentRequests: 0 })
    expect(send).toHaveBeenCalledTimes(1)
    expect(calls.at(-1)).toBe('error 未知错误')
  })
})
