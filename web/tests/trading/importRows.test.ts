import { describe, expect, it } from 'vitest'
import type { ParamSchema } from '../../src/trading/algoSchema'
import { parseCsv } from '../../src/core/importFile'
import { errorCellRenderer } from '../../src/components/grid/orderColumns'
import { previewColumns, templateColumns, templateRows } from '../../src/screens/algo-import/importColumns'
import { algoImportInputs } from '../../src/screens/algo-import/importInputs'
import { toBatchParentOrder } from '../../src/screens/algo-import/batchCreate'
import { buildAlgoConfirmRows, chooseEndTime, emptyAlgoForm } from '../../src/trading/algoRules'
import {
  FIXED_COLUMNS,
  algoRowCheck,
  applyCodeCheck,
  checkParam,
  mapImportRow,
  missingHeaders,
  optionsText,
  rangeText,
  type ImportRow,
} from '../../src/trading/importRows'

const SCHEMA: ParamSchema[] = [
  { name: 'side', displayName: '买卖方向', type: 'integer', required: true, options: [{ value: 1, label: '买入' }, { value: 2, label: '卖出' }] },
  { name: 'participation', displayName: '参与率', type: 'double', required: false, default: 20, range: { min: 0, max: 50, includeMin: false }, note: '成交量占比' },
  { name: 'allowAfterEnd', displayName: '结束后继续', type: 'bool', required: false },
]

const HEADER = '证券代码,市场,母单股数,母单金额,是否冻结持仓,开始时间,结束时间,买卖方向,参与率,结束后继续'

const trade = algoImportInputs(false)
const context = { fixedColumns: FIXED_COLUMNS, schema: SCHEMA, defaultRow: trade.defaultRowData, validateRow: trade.validateRow }

function mapped(csv: string, id = 0): ImportRow {
  const table = parseCsv(csv)
  return mapImportRow(table, table.rows[0]!, id, context)
}

describe('columns from a schema', () => {
  it('puts one locked, unsortable column per parameter after the fixed ones, with labels and hints', () => {
    const columns = previewColumns(FIXED_COLUMNS, SCHEMA)
    expect(columns.map((c) => c.headerName)).toEqual([
      '证券代码', '证券名称', '市场', '母单股数', '母单金额', '是否冻结持仓', '开始时间', '结束时间', '备注', '买卖方向', '参与率', '结束后继续',
    ])
    expect(columns.every((c) => c.sortable === false)).toBe(true)
    const error = columns.find((c) => c.field === 'error')!
    expect([error.pinned, error.width, error.minWidth]).toEqual(['right', 200, 150])
    expect(error.cellRenderer).toBe(errorCellRenderer)
    const side = columns.find((c) => c.field === 'side')!
    expect([side.lockPinned, side.width, side.minWidth]).toEqual([true, 120, 100])
    const format = (field: string, value: unknown) =>
      (columns.find((c) => c.field === field)!.valueFormatter as (p: { value: unknown }) => string)({ value })
    expect(format('side', '2')).toBe('卖出')
    expect(format('side', 7)).toBe('7')
    expect(format('market', '1')).toBe('沪A')
    expect(format('market', 'SZ')).toBe('SZ')
    expect([format('frozenPosition', true), format('frozenPosition', false), format('frozenPosition', 'yes')]).toEqual(['是', '否', 'yes'])
    expect(columns.find((c) => c.field === 'participation')!.headerTooltip).toBe('成交量占比')
    expect(columns.find((c) => c.field === 'allowAfterEnd')!.valueFormatter).toBeUndefined()
  })

  it('builds the template from the columns without name and remark, parameters empty', () => {
    expect(templateColumns(FIXED_COLUMNS, SCHEMA).map((c) => c.title)).toEqual(HEADER.split(','))
    const [row] = templateRows(FIXED_COLUMNS, SCHEMA, algoImportInputs(true).exampleData)
    expect(Object.keys(row!)).toEqual(HEADER.split(','))
    expect(Object.values(row!)).toEqual(['000001', 2, 1000, 50000, true, '09:30', '14:55', '', '', ''])
  })
})

describe('help texts', () => {
  it.each([
    [{ min: 1, max: 10 }, '[1, 10]'],
    [{ min: 0, max: 1, includeMin: false, includeMax: false }, '(0, 1)'],
    [{ min: 5 }, '≥ 5'],
    [{ min: 5, includeMin: false }, '> 5'],
    [{ max: 9 }, '≤ 9'],
    [{ max: 9, includeMax: false }, '< 9'],
    [{}, ''],
  ])('range %j reads %s', (range, text) => {
    expect(rangeText(range)).toBe(text)
  })

  it('writes options as value=label', () => {
    expect(optionsText(SCHEMA[0]!.options)).toBe('1=买入，2=卖出')
  })
})

describe('header check', () => {
  it('needs every fixed title but name and remark, and every parameter, optional ones too', () => {
    expect(missingHeaders(HEADER.split(','), FIXED_COLUMNS, SCHEMA)).toEqual([])
    const without = HEADER.split(',').filter((n) => n !== '是否冻结持仓' && n !== '结束后继续')
    expect(missingHeaders(without, FIXED_COLUMNS, SCHEMA)).toEqual(['是否冻结持仓', '结束后继续'])
  })
})

const parentOrderOf = (row: ImportRow) => toBatchParentOrder(row, [...FIXED_COLUMNS.map((c) => c.field), 'id', 'error'])

describe('row check of the algorithm screens', () => {
  const base = { code: '600000', market: '1', quantity: '100', amount: '10', frozenPosition: 'false', startTime: '09:30', endTime: '14:55' }
  it.each([
    [{}, []],
    [{ quantity: '1.5' }, ['母单股数 必须为整数']],
    [{ quantity: 'abc' }, ['母单股数 必须为整数']],
    [{ amount: 'x' }, ['母单金额 必须为数值']],
    [{ amount: '-1' }, ['母单金额 必须为数值']],
    [{ amount: '1.234' }, ['母单金额最多2位小数']],
    [{ amount: '123456789012' }, ['母单金额超出范围']],
    // 0 and empty: no limit, as in the single form
    [{ amount: '0' }, []],
    [{ amount: '' }, []],
    [{ amount: null }, []],
    [{ frozenPosition: 'yes' }, ['是否冻结持仓 必须为 false 或 true']],
    [{ startTime: '9:30' }, ['开始时间 格式错误，应为 HH:mm']],
    [{ startTime: '09:31' }, ['开始时间 分钟应为5的倍数']],
    [{ endTime: '14:55:00', quantity: '' }, ['母单股数不能为空', '结束时间 格式错误，应为 HH:mm']],
    // any time of day, and an end equal to the start, as in the single form
    [{ startTime: '08:00', endTime: '15:30' }, []],
    [{ startTime: '10:00', endTime: '10:00' }, []],
    [{ startTime: '10:05', endTime: '10:00' }, ['结束时间 不能早于 开始时间']],
  ])('%j gives %j', (patch, errors) => {
    expect(algoRowCheck({ ...base, ...patch }, FIXED_COLUMNS)).toEqual(errors)
  })

  it('sends an empty amount as 0, no limit', () => {
    const row: ImportRow = { ...base, amount: '' }
    expect(algoRowCheck(row, FIXED_COLUMNS)).toEqual([])
    expect(parentOrderOf(row).amount).toBe(0)
  })

  // One order never passes one path and fails the other.
  it.each([
    ['0', '09:30', '14:55'],
    ['12.5', '08:00', '15:30'],
    ['10.500', '10:00', '10:00'],
    ['1.234', '09:30', '14:55'],
    ['0', '10:05', '10:00'],
  ])('amount %s from %s to %s: the form and the import agree', (amount, start, end) => {
    const imported = algoRowCheck({ ...base, amount, startTime: start, endTime: end }, FIXED_COLUMNS).length === 0
    const window = chooseEndTime({ startTime: `${start}:00`, endTime: null }, `${end}:00`)
    const form = { ...emptyAlgoForm(), algoId: 1, algoName: 'TWAP', code: '600000', market: 1, quantity: 100, amount: Number(amount), ...window }
    const rows = buildAlgoConfirmRows(form, { code: '600000', name: '浦发银行', market: 1 } as never, null, {})
    const formAccepts = rows.every((r) => !r.error) && window.endTime === `${end}:00`
    expect(imported).toBe(formAccepts)
  })

  it.each([
    ['TRUE', true],
    ['False', false],
    [true, true],
  ])('turns a frozen position %j into %j', (value, bool) => {
    const row: ImportRow = { ...base, frozenPosition: value }
    expect(algoRowCheck(row, FIXED_COLUMNS)).toEqual([])
    expect(row.frozenPosition).toBe(bool)
  })
})

describe('parameter check', () => {
  const integer = (range: ParamSchema['range']): ParamSchema => ({ name: 'n', displayName: '档数', type: 'integer', range })
  it.each<[ParamSchema, unknown, string]>([
    [{ name: 'p', displayName: '价格', type: 'double', required: true }, '', '价格 为必填项'],
    [{ name: 'p', displayName: '价格', type: 'double', required: true }, null, '价格 为必填项'],
    [{ name: 'p', displayName: '价格', type: 'double' }, undefined, ''],
    [{ name: 'p', displayName: '价格', type: 'double' }, 'abc', '价格 必须为数值'],
    [{ name: 'p', displayName: '价格', type: 'double' }, '1.25', ''],
    [integer(null), '2.5', '档数 必须为整数'],
    [integer({ min: 1, max: 10 }), '0', '档数 不能小于1'],
    [integer({ min: 1, max: 10 }), '10', ''],
    [integer({ min: 1, max: 10, includeMax: false }), '10', '档数 不能大于10'],
    [integer({ min: 1, max: 10, includeMin: false }), '1', '档数 不能小于1'],
    [integer({ max: 10 }), '11', '档数 不能大于10'],
    [SCHEMA[0]!, '3', '买卖方向 值无效，可选：买入、卖出'],
    [SCHEMA[0]!, '2', ''],
    [{ name: 's', displayName: '模式', type: 'string', options: [{ value: 'A', label: '激进' }, { value: 'B', label: '保守' }] }, 'B', ''],
    [{ name: 's', displayName: '模式', type: 'string', options: [{ value: 'A', label: '激进' }] }, 'a', '模式 值无效，可选：激进'],
    [{ name: 'b', displayName: '开关', type: 'bool' }, 'whatever', '开关 必须为 true 或 false'],
    [{ name: 'b', displayName: '开关', type: 'bool' }, ' TRUE ', ''],
  ])('%j with %j gives %j', (entry, value, failure) => {
    expect(checkParam(entry, value)).toBe(failure)
  })
})

describe('mapping a file row', () => {
  it('copies the known columns as read, keeps defaults for empty cells and joins all errors', () => {
    const row = mapped(`${HEADER},备注\n600000,1,1.5,,yes,09:30,14:55,3,,,旧备注\n`, 7)
    expect(row).toMatchObject({ id: 7, code: '600000', market: '1', quantity: '1.5', amount: 0, participation: 20, allowAfterEnd: null, name: '' })
    expect(row.error).toBe('母单股数 必须为整数；是否冻结持仓 必须为 false 或 true；买卖方向 值无效，可选：买入、卖出')
  })

  it.each([
    [false, false],
    [true, true],
  ])('gives empty amount, frozen position and times the defaults of the screen (frozen %s)', (enhance, frozen) => {
    const inputs = algoImportInputs(enhance)
    const table = parseCsv(`${HEADER}\n600000,1,100,,,,,1,,\n`)
    const row = mapImportRow(table, table.rows[0]!, 0, { ...context, defaultRow: inputs.defaultRowData })
    expect(row).toMatchObject({ amount: 0, frozenPosition: frozen, startTime: '09:30', endTime: '14:55', error: '' })
    expect(parentOrderOf(row)).toMatchObject({ amount: 0, frozenPosition: frozen, startTime: '09:30:00', endTime: '14:55:00' })
  })

  it('still reports an empty code, market or quantity', () => {
    const row = mapped(`${HEADER}\n,,,10,true,09:30,14:55,1,,\n`)
    expect(row.error).toBe('证券代码不能为空；市场不能为空；母单股数不能为空')
  })

  it('keeps an imported remark out of a valid row', () => {
    expect(mapped(`${HEADER},备注\n600000,1,100,10,true,09:30,14:55,1,,,旧备注\n`).error).toBe('')
  })

  it('keeps hostile column and parameter names as plain fields', () => {
    const schema: ParamSchema[] = [{ name: '__proto__', displayName: '__proto__', type: 'string', required: true }]
    const table = parseCsv(`${HEADER.split(',').slice(0, 7).join(',')},__proto__,constructor\n600000,1,100,10,true,09:30,14:55,x,y\n`)
    const row = mapImportRow(table, table.rows[0]!, 0, { ...context, schema })
    expect(Object.getPrototypeOf(row)).toBe(Object.prototype)
    expect(Object.prototype.hasOwnProperty.call(row, '__proto__')).toBe(true)
    expect(Object.getOwnPropertyDescriptor(row, '__proto__')!.value).toBe('x')
    expect(Object.prototype.hasOwnProperty.call(row, 'constructor')).toBe(false)
    expect(({} as Record<string, unknown>).x).toBeUndefined()
    expect(row.error).toBe('')
  })
})

describe('code check reply', () => {
  it('names valid codes and appends the errors of the others', () => {
    const rows: ImportRow[] = [{ error: '' }, { error: '母单股数 必须为整数' }, { error: '' }]
    applyCodeCheck(rows, { dataList: [{ name: '浦发银行' }, { error: '证券代码不存在' }, { error: '证券代码不存在' }] })
    expect(rows).toEqual([
      { error: '', name: '浦发银行' },
      { error: '母单股数 必须为整数；证券代码不存在' },
      { error: '证券代码不存在' },
    ])
  })

  it.each([[{ dataList: [{}] }], [{}], [null]])('refuses an incomplete reply %j', (reply) => {
    expect(() => applyCodeCheck([{ error: '' }, { error: '' }], reply)).toThrow('股票代码校验返回数据不完整')
  })
})
