// One table of imported lines per dialog, good and bad; every line that passes
// must give a wire object whose numbers are whole numbers of the wire's units.
import { describe, expect, it } from 'vitest'
import { mapRow, securityRuleErrors, toOrderEntry } from '../../src/trading/batchRows'
import { parseCsv } from '../../src/core/importFile'
import { toBatchParentOrder } from '../../src/screens/algo-import/batchCreate'
import {
  FIXED_COLUMNS,
  algoRowCheck,
  collisionText,
  defaultImportRow,
  mapImportRow,
  paramCollisions,
} from '../../src/trading/importRows'
import type { ParamSchema } from '../../src/trading/algoSchema'

const isWireInteger = (n: unknown) => typeof n === 'number' && Number.isSafeInteger(n)

// 2-decimal stock: limits 9.00-11.00 yuan, lots of 100 up to 1,000,000.
const STOCK = { code: '600000', market: 1, priceTick: 100, minPrice: 90_000, maxPrice: 110_000, buyQtyUnit: 100, marketBuyQtyUnit: 100, buyQtyUpperLimit: 1_000_000, marketBuyQtyUpperLimit: 1_000_000, status: 0 }
// 3-decimal fund on Shenzhen.
const FUND = { ...STOCK, code: '159915', market: 2, priceTick: 10, minPrice: 10_000, maxPrice: 30_000 }
const securityOf = (code: string) => (code === STOCK.code ? STOCK : code === FUND.code ? FUND : null)

const HEADER = '证券代码,方向,市场,价格条件,委托价格,委托数量'

describe('batch-order rows', () => {
  // [line, errors]: the errors joined, "" for a row that passes.
  const table: [string, string][] = [
    ['600000,1,1,2,10.01,100', ''],
    ['  600000 , 2 ,1 , 2 , 10.5 , 1000 ', ''],
    ['159915,1,2,2,2.005,100', ''],
    ['159915,1,2,5,0,100', ''], // Shenzhen market price: the price is ignored
    ['600000,1,1,5,9999.99,100', ''], // Shanghai protection price
    ['600000,1,1,2,10.011,100', '委托价格最多2位小数'],
    ['159915,1,2,2,2.0051,100', '委托价格最多3位小数'],
    ['600000,1,1,2,10.00001,100', '委托价格最多4位小数'],
    ['600000,1,1,2,0,100', '委托价格必须大于0'],
    ['600000,1,1,5,0,100', '委托价格必须大于0'],
    ['600000,1,1,2,-10,100', '委托价格必须是不带符号的十进制数字'],
    ['600000,1,1,2,1e1,100', '委托价格必须是不带符号的十进制数字'],
    ['600000,1,1,2,Infinity,100', '委托价格必须是不带符号的十进制数字'],
    ['600000,1,1,2,85555.55,100', '限价的范围：9.00-11.00元'],
    ['600000,1,1,2,999999999999.5,100', '委托价格超出范围'],
    ['600000,1,1,2,,100', '委托价格不能为空'],
    ['600000,1,1,2,10,', '委托数量不能为空'],
    ['600000,1,1,2,10,0', '委托数量必须大于0'],
    ['600000,1,1,2,10,-100', '委托数量必须是正整数'],
    ['600000,1,1,2,10,1e3', '委托数量必须是正整数'],
    ['600000,1,1,2,10,"1,000"', '委托数量必须是正整数'],
    ['600000,1,1,2,10,0x64', '委托数量必须是正整数'],
    ['600000,1,1,2,10,100.0', '委托数量必须是正整数'],
    ['600000,1,1,2,10,99999999999999999999', '委托数量超出范围'],
    ['600000,1,1,2,10,150', '委托数量不是100的整数倍'],
    ['600000,1,1,2,10,2000000', '委托数量范围：100-1000000'],
    ['600000,2,1,2,10,150', ''], // sells have no lot rule
    [',1,1,2,10,100', '证券代码不能为空'],
    ['60000,1,1,2,10,100', '证券代码应为6位数字'],
    ['000001,1,1,2,10,100', '证券代码不合法或与业务类型不匹配'],
    ['600000,3,3,8,,', '委托价格不能为空；委托数量不能为空；方向不在允许范围（1、2）内；市场不在允许范围（1、2）内；价格条件不在允许范围（1-7）内'],
    ['"600000,1,1,2,10,100', '该行引号不成对，无法读取；证券代码应为6位数字'],
  ]

  it.each(table)('%s → %s', (line, errors) => {
    const csv = parseCsv(`${HEADER}\n${line}\n`)
    const row = mapRow(csv, csv.rows[0]!, 0, csv.problems?.[0])
    if (!row.error) row.error = securityRuleErrors(row, securityOf(row.code)).join('；')
    expect(row.error).toBe(errors)
    if (row.error) return
    const entry = toOrderEntry(row)
    expect(entry.code).toMatch(/^\d{6}$/)
    for (const field of ['side', 'market', 'priceType', 'price', 'quantity'] as const) {
      expect(isWireInteger(entry[field]), `${field} = ${entry[field]}`).toBe(true)
    }
  })
})

const SCHEMA: ParamSchema[] = [
  { name: 'maxExpo', displayName: '最大敞口', type: 'integer', required: true, range: { min: 1, max: 10_000 } },
  { name: 'ratio', displayName: '参与率', type: 'double', range: { min: 0, max: 1, includeMin: false } },
  { name: 'keepOn', displayName: '结束后继续', type: 'bool', default: false },
  { name: 'style', displayName: '风格', type: 'integer', options: [{ value: 1, label: '激进' }, { value: 2, label: '保守' }] },
]
const ALGO_HEADER = '证券代码,市场,母单股数,母单金额,是否冻结持仓,开始时间,结束时间,最大敞口,参与率,结束后继续,风格'

describe('algorithm import rows', () => {
  const table: [string, string, Record<string, unknown>?][] = [
    ['600000,1,1000,50000,true,09:30,14:55,500,0.5,TRUE,2', '', { maxExpo: 500, ratio: 0.5, keepOn: true, style: 2 }],
    [' 000001 , 2 , 100 , 12.34 , False , 10:00 , 10:05 , 1 , , , ', '', { maxExpo: 1, ratio: null, keepOn: false, style: null }],
    ['600000,1,,50000,true,09:30,14:55,500,,,', '母单股数不能为空'],
    ['600000,1,0,50000,true,09:30,14:55,500,,,', '母单股数必须大于0'],
    ['600000,1,-100,50000,true,09:30,14:55,500,,,', '母单股数 必须为整数'],
    ['600000,1,1e3,50000,true,09:30,14:55,500,,,', '母单股数 必须为整数'],
    ['600000,1,100,,true,09:30,14:55,500,,,', '', { maxExpo: 500, ratio: null, keepOn: false, style: null }],
    ['600000,1,100,-5,true,09:30,14:55,500,,,', '母单金额 必须为数值'],
    ['600000,1,100,12.345,true,09:30,14:55,500,,,', '母单金额最多2位小数'],
    ['600000,1,100,0,true,09:30,14:55,500,,,', '', { maxExpo: 500, ratio: null, keepOn: false, style: null }],
    ['600000,3,100,10,true,09:30,14:55,500,,,', '市场不在允许范围（1、2）内'],
    ['600000,,100,10,true,09:30,14:55,500,,,', '市场不能为空'],
    ['6000,1,100,10,true,09:30,14:55,500,,,', '证券代码应为6位数字'],
    ['600000,1,100,10,yes,09:30,14:55,500,,,', '是否冻结持仓 必须为 false 或 true'],
    ['600000,1,100,10,true,9:30,14:55,500,,,', '开始时间 格式错误，应为 HH:mm'],
    ['600000,1,100,10,true,25:00,14:55,500,,,', '开始时间 格式错误，应为 HH:mm'],
    ['600000,1,100,10,true,09:31,14:55,500,,,', '开始时间 分钟应为5的倍数'],
    ['600000,1,100,10,true,08:00,15:30,500,,,', '', { maxExpo: 500, ratio: null, keepOn: false, style: null }],
    ['600000,1,100,10,true,14:00,10:00,500,,,', '结束时间 不能早于 开始时间'],
    ['600000,1,100,10,true,10:00,10:00,500,,,', '', { maxExpo: 500, ratio: null, keepOn: false, style: null }],
    ['600000,1,100,10,true,09:30,14:55,,,,', '最大敞口 为必填项'],
    ['600000,1,100,10,true,09:30,14:55,1.5,,,', '最大敞口 必须为整数'],
    ['600000,1,100,10,true,09:30,14:55,0,,,', '最大敞口 不能小于1'],
    ['600000,1,100,10,true,09:30,14:55,5,0,,', '参与率 不能小于0'],
    ['600000,1,100,10,true,09:30,14:55,5,abc,,', '参与率 必须为数值'],
    ['600000,1,100,10,true,09:30,14:55,5,,maybe,', '结束后继续 必须为 true 或 false'],
    ['600000,1,100,10,true,09:30,14:55,5,,,3', '风格 值无效，可选：激进、保守'],
  ]

  it.each(table)('%s → %s', (line, errors, params) => {
    const csv = parseCsv(`${ALGO_HEADER}\n${line}\n`)
    const context = { fixedColumns: FIXED_COLUMNS, schema: SCHEMA, defaultRow: defaultImportRow(false), validateRow: algoRowCheck }
    const row = mapImportRow(csv, csv.rows[0]!, 7, context)
    expect(row.error).toBe(errors)
    if (row.error) return
    const order = toBatchParentOrder(row, [...FIXED_COLUMNS.map((c) => c.field), 'id', 'error'])
    for (const field of ['market', 'quantity', 'amount'] as const) {
      expect(isWireInteger(order[field]), `${field} = ${order[field]}`).toBe(true)
    }
    expect(order.startTime).toMatch(/^\d{2}:\d{2}:00$/)
    expect(typeof order.frozenPosition).toBe('boolean')
    expect(order.algoParams).toEqual(params)
  })

  it('12.34 yuan is 123400 on the wire', () => {
    const csv = parseCsv(`${ALGO_HEADER}\n600000,1,100,12.34,true,09:30,14:55,5,,,\n`)
    const context = { fixedColumns: FIXED_COLUMNS, schema: SCHEMA, defaultRow: defaultImportRow(false), validateRow: algoRowCheck }
    expect(toBatchParentOrder(mapImportRow(csv, csv.rows[0]!, 0, context), ['code']).amount).toBe(123400)
  })

  it.each([
    ['a name that is a fixed field', { name: 'quantity', displayName: '数量' }, ['数量']],
    ['a title that is a fixed title', { name: 'qty', displayName: '母单股数' }, ['母单股数']],
    ['the row id', { name: 'id', displayName: '编号' }, ['编号']],
    ['a name another parameter has', { name: 'maxExpo', displayName: '敞口2' }, ['敞口2']],
    ['no clash', { name: 'other', displayName: '其他' }, []],
  ])('a parameter colliding: %s', (_name, extra, clashes) => {
    const schema = [...SCHEMA, { type: 'integer', ...extra } as ParamSchema]
    expect(paramCollisions(FIXED_COLUMNS, schema)).toEqual(clashes)
  })

  it('names the colliding parameters', () => {
    expect(collisionText(['母单股数'])).toBe('算法参数与固定列或其他参数重名：母单股数，该算法不能导入')
  })
})
