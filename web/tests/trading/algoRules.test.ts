import { describe, expect, it } from 'vitest'
import {
  buildAlgoConfirmRows,
  chooseEndTime,
  chooseStartTime,
  createAlgoRequest,
  disabledEndHours,
  disabledEndMinutes,
  emptyAlgoForm,
  offGridMinutes,
  type AlgoForm,
} from '../../src/trading/algoRules'
import {
  algoListOf,
  initialParamValues,
  paramControls,
  paramDisplayValue,
  type AlgoDescriptor,
  type ParamSchema,
} from '../../src/trading/algoSchema'
import {
  createParentOrderColumns,
  frozenText,
  groupByCluster,
  isCancellable,
  passesView,
  progressText,
} from '../../src/screens/algo/parentOrders'
import { exportedValue, type ExportColumn } from '../../src/core/fileExport'

const side: ParamSchema = {
  name: 'side',
  displayName: '方向',
  type: 'integer',
  required: true,
  options: [
    { value: 1, label: 'A' },
    { value: 2, label: 'B' },
  ],
}
const price: ParamSchema = { name: 'price', displayName: '限价', type: 'double', required: true, default: 9.5 }
const note: ParamSchema = { name: 'note', displayName: '备注', type: 'string', default: '' }
const urgent: ParamSchema = { name: 'urgent', displayName: '紧急', type: 'bool', default: false }
const twap: AlgoDescriptor = { algoId: 7, algoName: 'TWAP', algoParamsSchema: [side, price, note, urgent] }

const security = { code: '600000', name: '浦发银行', market: 1, status: 0, priceTick: 100 }

function validForm(patch: Partial<AlgoForm> = {}): AlgoForm {
  return {
    ...emptyAlgoForm(),
    algoId: 7,
    algoName: 'TWAP',
    code: '600000',
    name: '浦发银行',
    market: 1,
    quantity: 1000,
    amount: 12.5,
    ...patch,
  }
}

describe('parameter schema', () => {
  it('starts every parameter at its default or null, and a required "price" at 0', () => {
    expect(initialParamValues([side, price, note, urgent])).toEqual({ side: null, price: 0, note: null, urgent: false })
    // Not required: "price" keeps its default.
    expect(initialParamValues([{ ...price, required: false }])).toEqual({ price: 9.5 })
  })

  it.each([
    [side, ['select']],
    [{ ...urgent, options: [{ value: true, label: '是' }] }, ['select', 'switch']],
    [urgent, ['switch']],
    [price, ['double']],
    [{ ...side, options: undefined }, ['integer']],
    [note, ['string']],
  ])('gives %o the controls %j', (entry, controls) => {
    expect(paramControls(entry as ParamSchema)).toEqual(controls)
  })

  it.each([
    [2, 'B'],
    ['2', 'B'],
    [3, '3'],
    [[1, 2], 'A,B'],
    [null, ''],
    ['', ''],
  ])('shows the option value %j as %j', (value, shown) => {
    expect(paramDisplayValue(side, value)).toBe(shown)
  })

  it('reads the descriptors of a list reply and nothing from a reply without one', () => {
    expect(algoListOf({ results: [twap, 'x', { algoName: 'no id' }] })).toEqual([twap])
    expect(algoListOf({})).toEqual([])
    expect(algoListOf(null)).toEqual([])
  })
})

describe('start and end time', () => {
  it('moves an earlier end to a new start', () => {
    expect(chooseStartTime({ startTime: '09:30:00', endTime: '09:45:00' }, '10:00:00')).toEqual({
      startTime: '10:00:00',
      endTime: '10:00:00',
    })
    expect(chooseStartTime({ startTime: '09:30:00', endTime: '14:55:00' }, '10:00:00').endTime).toBe('14:55:00')
    expect(chooseStartTime({ startTime: '09:30:00', endTime: null }, '10:00:00').endTime).toBeNull()
  })

  it('makes an end earlier than the start the start, and a cleared end null', () => {
    const window = { startTime: '10:00:00', endTime: '14:55:00' }
    expect(chooseEndTime(window, '09:45:00').endTime).toBe('10:00:00')
    expect(chooseEndTime(window, '11:05:00').endTime).toBe('11:05:00')
    expect(chooseEndTime(window, null).endTime).toBeNull()
  })

  it('disables end hours before the start and, in its hour, the minutes before it', () => {
    expect(disabledEndHours('10:20:00')).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9])
    expect(disabledEndHours(null)).toEqual([])
    const inHour = disabledEndMinutes(10, '10:20:00')
    expect(inHour.filter((m) => m % 5 === 0)).toEqual([0, 5, 10, 15])
    expect(disabledEndMinutes(11, '10:20:00')).toEqual(offGridMinutes())
    expect(offGridMinutes()).toHaveLength(48)
  })
})

describe('confirmation rows', () => {
  it('lists the fields in order with the required parameter by its option label', () => {
    const rows = buildAlgoConfirmRows(validForm(), security, twap, { side: 2, price: 10.2, note: 'x' })
    expect(rows.map((r) => [r.label, r.value, r.error])).toEqual([
      ['算法名称', 'TWAP', ''],
      ['证券代码', '600000', ''],
      ['证券名称', '浦发银行', ''],
      ['交易市场', '沪A', ''],
      ['母单股数', 1000, ''],
      ['母单金额', 12.5, ''],
      ['冻结持仓', '否', ''],
      ['开始时间', '09:30:00', ''],
      ['结束时间', '14:55:00', ''],
      ['方向', 'B', ''],
      ['限价', '10.2', ''],
    ])
  })

  it.each([
    ['no algorithm', { algoId: null, algoName: '' }, security, '算法名称', '请选择算法'],
    ['no code', { code: '' }, security, '证券代码', '请输入证券代码'],
    ['no security chosen', {}, null, '证券代码', '证券代码不合法或与业务类型不匹配'],
    ['a barred security', {}, { ...security, status: 1 }, '证券代码', '该证券禁止交易'],
    ['no shares', { quantity: 0 }, security, '母单股数', '请输入母单股数'],
    ['empty shares', { quantity: null }, security, '母单股数', '请输入母单股数'],
    ['no amount', { amount: null }, security, '母单金额', '请输入母单金额'],
    ['no start', { startTime: null }, security, '开始时间', '请选择开始时间'],
    ['no end', { endTime: null }, security, '结束时间', '请选择结束时间'],
  ])('flags %s', (_, patch, selection, label, error) => {
    const rows = buildAlgoConfirmRows(validForm(patch as Partial<AlgoForm>), selection, twap, { side: 1, price: 1 })
    expect(rows.find((r) => r.label === label)?.error).toBe(error)
    expect(rows.filter((r) => r.error)).toHaveLength(1)
  })

  it('accepts an amount of 0 and flags an empty required parameter by its name', () => {
    const rows = buildAlgoConfirmRows(validForm({ amount: 0 }), security, twap, { side: null, price: 0 })
    expect(rows.find((r) => r.label === '母单金额')?.error).toBe('')
    expect(rows.find((r) => r.label === '方向')?.error).toBe('方向不能为空')
    // 0 is a value.
    expect(rows.find((r) => r.label === '限价')?.error).toBe('')
  })

  it('has no parameter rows without an algorithm', () => {
    expect(buildAlgoConfirmRows(validForm(), security, null, {})).toHaveLength(9)
  })
})

describe('the CREATE_ALGO_ORDER data', () => {
  it('sends the amount in 1/10,000 yuan exactly and every parameter by name', () => {
    const data = createAlgoRequest(validForm({ amount: 12.5, frozenPosition: true }), security, twap, { side: 2, extra: 1 })
    expect(data).toEqual({
      code: '600000',
      name: '浦发银行',
      market: 1,
      algoId: 7,
      quantity: 1000,
      amount: 125000,
      frozenPosition: true,
      startTime: '09:30:00',
      endTime: '14:55:00',
      algoParams: { side: 2, price: null, note: null, urgent: null },
    })
    expect(createAlgoRequest(validForm({ amount: 0.0001 }), security, twap, {}).amount).toBe(1)
    expect(createAlgoRequest(validForm({ amount: 1.1 }), security, twap, {}).amount).toBe(11000)
  })

  it('takes name and market from the chosen security, or empty and null without one', () => {
    const data = createAlgoRequest(validForm({ name: 'typed' }), null, null, {})
    expect(data).toMatchObject({ name: '', market: null, algoParams: {} })
  })
})

describe('parent-order cells', () => {
  it.each([
    [0.456, '46%'],
    [1, '100%'],
    [0, '0%'],
    [0.005, '1%'],
    [null, '--'],
    ['x', '--'],
  ])('shows the progress %j as %s', (value, text) => {
    expect(progressText(value)).toBe(text)
  })

  it.each([
    [0, false],
    [1, true],
    [2, true],
    [3, true],
    [4, false],
    ['3', true],
    [null, false],
  ])('status %j may be cancelled: %s', (status, cancellable) => {
    expect(isCancellable({ status })).toBe(cancellable)
  })

  it('shows the frozen flag and exports it, the status and the progress by name', () => {
    expect([frozenText(true), frozenText(false), frozenText(undefined)]).toEqual(['是', '否', '--'])
    const columns = createParentOrderColumns() as ExportColumn[]
    const byField = (f: string) => columns.find((c) => c.field === f)!
    const row = { status: 3, progress: 0.456, frozenPosition: false }
    expect(exportedValue(byField('status'), row, 0)).toBe('运行中')
    expect(exportedValue(byField('progress'), row, 0)).toBe('46%')
    expect(exportedValue(byField('frozenPosition'), row, 0)).toBe('否')
  })

  it('fixes the columns, none sortable, the first three pinned left', () => {
    const columns = createParentOrderColumns()
    expect(columns.map((c) => c.headerName)).toEqual([
      '母单ID', '证券代码', '证券名称', '运行状态', '算法名称', '完成度', '母单股数', '母单金额', '冻结持仓',
      '成交均价', '成交金额', '开始时间', '结束时间', '备注信息',
    ])
    expect(columns.every((c) => c.sortable === false && c.lockPinned === true)).toBe(true)
    expect(columns.filter((c) => c.pinned === 'left').map((c) => c.field)).toEqual(['algoOrderId', 'code', 'name'])
    const amount = columns.find((c) => c.field === 'amount')!
    expect((amount.valueFormatter as (p: { value: unknown }) => string)({ value: 3000000 })).toBe('300')
  })
})

describe('the view filter and the cancel groups', () => {
  const row = { id: 1, algoOrderId: 5012, algoId: 7, code: '600000', name: '浦发银行', _cluster: 1 }

  it.each([
    [{ algoId: null, search: '' }, true],
    [{ algoId: 7, search: '' }, true],
    [{ algoId: 8, search: '' }, false],
    [{ algoId: null, search: '6000' }, true],
    [{ algoId: null, search: '浦发' }, true],
    [{ algoId: null, search: '501' }, true],
    [{ algoId: 7, search: '000001' }, false],
  ])('view %j passes the row: %s', (view, passes) => {
    expect(passesView(row, view)).toBe(passes)
  })

  it('groups the selected parent orders by cluster', () => {
    const groups = groupByCluster([
      row,
      { ...row, algoOrderId: 5013 },
      { ...row, algoOrderId: 7001, _cluster: 2 },
      { ...row, algoOrderId: 9, _cluster: null },
    ])
    expect([...groups]).toEqual([
      [1, [5012, 5013]],
      [2, [7001]],
    ])
  })
})
