import { describe, expect, it } from 'vitest'
import {
  applyCodeReply,
  batchCount,
  isValidRow,
  mapRow,
  marketText,
  missingColumns,
  newBatchRow,
  priceTypeText,
  rowErrors,
  sideText,
  toOrderEntry,
  type BatchRow,
} from '../../src/trading/batchRows'
import { parseCsv } from '../../src/core/importFile'

const HEADER = '证券代码,方向,市场,价格条件,委托价格,委托数量'

function row(patch: Partial<BatchRow>): BatchRow {
  return { ...newBatchRow(0), code: '600000', price: '10', quantity: '100', side: '1', market: '1', priceType: '2', ...patch }
}

describe('row checks', () => {
  it.each([
    [{}, []],
    [{ side: ' 2 ', market: '2 ', priceType: ' 7' }, []],
    [{ price: '0', priceType: '5' }, []],
    [{ price: '  ' }, ['委托价格不能为空']],
    [{ quantity: '' }, ['委托数量不能为空']],
    [{ side: '3', price: '' }, ['委托价格不能为空', '方向不在允许范围（1、2）内']],
    [{ side: '买' }, ['方向不在允许范围（1、2）内']],
    [{ market: '0' }, ['市场不在允许范围（1、2）内']],
    [{ priceType: '8' }, ['价格条件不在允许范围（1-7）内']],
    [{ priceType: '1.5' }, ['价格条件不在允许范围（1-7）内']],
    [{ price: 'abc' }, ['委托价格必须是不小于0的数字']],
    [{ price: '-1' }, ['委托价格必须是不小于0的数字']],
    [{ quantity: '100.5' }, ['委托数量必须是正整数']],
    [{ quantity: '0' }, ['委托数量必须是正整数']],
  ] as [Partial<BatchRow>, string[]][])('%o gives %o', (patch, errors) => {
    expect(rowErrors(row(patch))).toEqual(errors)
  })
})

describe('mapping file rows', () => {
  it('copies the batch columns as read, keeps a remark as error and appends the check errors', () => {
    const table = parseCsv(`${HEADER},备注,证券名称,其他\n600000,3,1,2,,100,已核对,浦发,x\n000001,1,2,2,13.2,1000,,,`)
    const [first, second] = table.rows.map((values, i) => mapRow(table, values, 10 + i))
    expect(first).toEqual({
      id: 10,
      code: '600000',
      name: '浦发',
      side: '3',
      market: '1',
      priceType: '2',
      price: '',
      quantity: '100',
      error: '已核对；委托价格不能为空；方向不在允许范围（1、2）内',
    })
    expect(isValidRow(first!)).toBe(false)
    expect(second).toMatchObject({ id: 11, code: '000001', error: '' })
    expect(isValidRow(second!)).toBe(true)
  })

  it('a remark alone makes the row an error row', () => {
    const table = parseCsv(`${HEADER},备注\n600000,1,1,2,10,100,人工标记`)
    expect(mapRow(table, table.rows[0]!, 0).error).toBe('人工标记')
  })

  it('names the missing template columns in template order', () => {
    expect(missingColumns(['证券代码', '方向', '市场', '委托价格', '委托数量'])).toEqual(['价格条件'])
    expect(missingColumns(['委托数量'])).toEqual(['证券代码', '方向', '市场', '价格条件', '委托价格'])
  })

  it('shows known values by name and others as read', () => {
    expect([sideText('1'), sideText(2), sideText('9')]).toEqual(['买', '卖', '9'])
    expect([marketText(' 2'), marketText('x')]).toEqual(['深A', 'x'])
    expect([priceTypeText('2'), priceTypeText('0')]).toEqual(['限价', '0'])
  })
})

describe('code check replies', () => {
  it('fills names and appends errors by position', () => {
    const rows = [row({ id: 0 }), row({ id: 1, error: '委托价格不能为空' })]
    applyCodeReply(rows, { dataList: [{ name: '浦发银行' }, { error: '证券代码不存在' }] })
    expect(rows.map((r) => [r.name, r.error])).toEqual([
      ['浦发银行', ''],
      ['', '委托价格不能为空；证券代码不存在'],
    ])
  })

  it.each([[{}], [{ dataList: [{ name: 'a' }] }], [null], [{ dataList: 'x' }]])('refuses %o for two rows', (reply) => {
    let thrown: unknown
    try {
      applyCodeReply([row({}), row({})], reply)
    } catch (error) {
      thrown = error
    }
    expect(thrown).toBe('证券代码校验返回数据不完整')
  })
})

describe('orders', () => {
  it('converts to numbers with the price in exact 1/10,000 yuan', () => {
    expect(toOrderEntry(row({ code: '000001', side: ' 2', market: '2', priceType: '2', price: '13.2', quantity: ' 1000' }))).toEqual({
      code: '000001',
      side: 2,
      market: 2,
      priceType: 2,
      price: 132000,
      quantity: 1000,
    })
    expect(toOrderEntry(row({ price: '1.0005' })).price).toBe(10005)
    expect(toOrderEntry(row({ price: '0.29' })).price).toBe(2900)
  })

  const orders = (sh: number, sz: number) => [
    ...Array.from({ length: sh }, () => ({ market: 1 })),
    ...Array.from({ length: sz }, () => ({ market: 2 })),
  ]
  const two = (m: number) => m
  const one = () => 1
  const none = () => null

  it.each([
    ['250 SH + 200 SZ on two clusters', orders(250, 200), two, 3],
    ['the same on one cluster', orders(250, 200), one, 3],
    ['210 SH + 190 SZ on two clusters', orders(210, 190), two, 3],
    ['150 SH + 40 SZ fit one chunk', orders(150, 40), two, 1],
    ['no cluster: chunks of the whole list', orders(250, 200), none, 3],
    ['nothing', [], two, 0],
  ])('%s', (_name, list, targetOf, count) => {
    expect(batchCount(list, 200, targetOf)).toBe(count)
  })
})
