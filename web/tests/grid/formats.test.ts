import { describe, expect, it } from 'vitest'
import {
  algorithmStatusNames,
  channelNames,
  enumText,
  formatGroupedNumber,
  formatPrice,
  formatTimeOfDay,
  marketNames,
  orderStatusColor,
  orderStatusNames,
  priceToYuan,
  priceTypeEnumNames,
  sideNames,
} from '../../src/components/grid/formats'

describe('grouped number', () => {
  it.each([
    [1234567.891, '1,234,567.891'],
    [0, '0'],
    [999, '999'],
    [1000, '1,000'],
    [-1234567, '-1,234,567'],
    ['1234567.50', '1,234,567.50'],
    ['12345678901234567890', '12,345,678,901,234,567,890'],
    [null, '--'],
    [undefined, '--'],
    ['', '--'],
    [NaN, '--'],
    [false, '--'],
    ['abc', 'abc'],
  ])('%s shows as %s', (value, text) => {
    expect(formatGroupedNumber(value)).toBe(text)
  })
})

describe('price', () => {
  it.each([
    [123400, '12.34'],
    [0, '0'],
    [undefined, '--'],
    [null, '--'],
    [12345678900, '1,234,567.89'],
    // Exact decimal division: no binary fractions leak into the text.
    [1, '0.0001'],
    [3, '0.0003'],
    [-5000, '-0.5'],
    // Only numbers are prices in units; a text is shown as it is.
    ['123400', '123,400'],
  ])('%s shows as %s', (value, text) => {
    expect(formatPrice(value)).toBe(text)
  })

  it('divides exactly where floating point would not', () => {
    expect(priceToYuan(70000)).toBe('7')
    expect(priceToYuan(10001)).toBe('1.0001')
  })
})

describe('time of day', () => {
  it.each([0, '0', null, undefined, '', NaN, 'x'])('%s shows "--"', (value) => {
    expect(formatTimeOfDay(value)).toBe('--')
  })

  it('shows the local time of the instant, two digits each', () => {
    const d = new Date(1700000000 * 1000)
    const two = (n: number) => String(n).padStart(2, '0')
    const expected = `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
    expect(formatTimeOfDay(1700000000)).toBe(expected)
    expect(formatTimeOfDay('1700000000')).toBe(expected)
    expect(formatTimeOfDay(1700000000)).toMatch(/^([01]\d|2[0-3]):[0-5]\d:[0-5]\d$/)
  })

  it('writes midnight hours as 00', () => {
    const midnight = new Date(2024, 0, 2, 0, 5, 9).getTime() / 1000
    expect(formatTimeOfDay(midnight)).toBe('00:05:09')
  })
})

describe('enumerations', () => {
  it.each([
    [sideNames, 1, '买'],
    [sideNames, 2, '卖'],
    [sideNames, 3, '3'],
    [marketNames, 1, '沪A'],
    [marketNames, '2', '深A'],
    [orderStatusNames, 0, '初始'],
    [orderStatusNames, 6, '已拒绝'],
    [orderStatusNames, 7, '未知订单状态'],
    [orderStatusNames, 9, '9'],
    [priceTypeEnumNames, 2, '限价'],
    [priceTypeEnumNames, 7, '全额成交或撤销申报'],
    [channelNames, 1, '普通交易'],
    [channelNames, 2, '2'],
    [channelNames, 10, '聚合母单[T0]'],
    [algorithmStatusNames, 0, '初始'],
    [algorithmStatusNames, 7, '拒单/废单'],
    [algorithmStatusNames, 8, '异常终止'],
    [orderStatusNames, 'length', 'length'],
    [sideNames, 'constructor', 'constructor'],
  ] as const)('%#: value %s shows as %s', (names, value, text) => {
    expect(enumText(names, value)).toBe(text)
  })

  it('colours statuses; status 7 and unknown ones keep the ordinary colour', () => {
    expect([0, 1, 2, 3, 4, 5, 6].map(orderStatusColor)).toEqual([
      'var(--tableInitColor)',
      'var(--tableAllPartTradeColor)',
      'var(--tablePartTradeColor)',
      'var(--tablePartCancelColor)',
      'var(--tableNoTradeColor)',
      'var(--tableCancelColor)',
      'var(--tableRejectColor)',
    ])
    expect(orderStatusColor(7)).toBeUndefined()
    expect(orderStatusColor(9)).toBeUndefined()
  })
})
