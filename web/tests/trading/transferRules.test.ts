import { describe, expect, it } from 'vitest'
import {
  amountText,
  amountToWire,
  buildTransferRows,
  mainCabinetCopyText,
  mainCabinetFigure,
  mainCabinetText,
  withdrawableCopyText,
  withdrawableText,
  type TransferForm,
} from '../../src/trading/transferRules'

describe('transfer amounts on the wire', () => {
  it.each([
    [123.45, 1_234_500],
    [0.01, 100],
    [0.07, 700], // 0.07 * 10000 is 700.0000000000001 in floating point
    [1.1, 11_000],
    [0.29, 2_900], // 0.29 * 10000 is 2899.9999999999995
    [100, 1_000_000],
    [900_000_000_000, 9_000_000_000_000_000],
    [899_999_999_999.99, 8_999_999_999_999_900],
    ['123.45', 1_234_500],
  ])('%s yuan travels as %s', (yuan, wire) => {
    expect(amountToWire(yuan)).toBe(wire)
  })

  it('refuses what is not a number', () => {
    for (const bad of [null, undefined, '', 'abc', NaN, Infinity]) expect(amountToWire(bad)).toBeNaN()
  })

  it.each([
    [1234567.5, '1,234,567.5'],
    [123.45, '123.45'],
    [0, '0'],
    [1e-7, '0.0000001'],
    [900_000_000_000, '900,000,000,000'],
  ])('%s is shown as %s', (value, text) => {
    expect(amountText(value)).toBe(text)
  })
})

describe('withdrawable cash of this counter', () => {
  const funds = { '1': { withdrawableAmount: 450000 }, '2': { withdrawableAmount: 300000.5 }, '3': {} }

  it.each([
    // clusters, chosen, shown, copied
    [[1], null, '450,000', '450000'],
    [[2], null, '300,000.5', '300000.5'],
    [[3], null, '0', '0'], // one cluster without a figure
    [[4], null, '0', '0'], // one cluster without a funds record
    [[1, 2], null, '--', '0'], // several clusters, none chosen yet
    [[1, 2], 2, '300,000.5', '300000.5'],
    [[1, 3], 3, '-', '0'], // the chosen cluster has no figure
  ] as [number[], number | null, string, string][])('%j chosen %s shows %s and copies %s', (clusters, chosen, shown, copied) => {
    expect(withdrawableText(clusters, chosen, funds)).toBe(shown)
    expect(withdrawableCopyText(clusters, chosen, funds)).toBe(copied)
  })
})

describe('main-counter figures', () => {
  it.each([
    [0, '--', '0'],
    [1234567.89, '1,234,567.89', '1234567.89'],
    [-5, '-5', '-5'],
  ])('%s shows %s and copies %s', (value, shown, copied) => {
    expect(mainCabinetText(value)).toBe(shown)
    expect(mainCabinetCopyText(value)).toBe(copied)
  })

  it('reads the reply figures as numbers, 0 when missing or not numbers', () => {
    expect([mainCabinetFigure(12.5), mainCabinetFigure('800.25'), mainCabinetFigure(undefined), mainCabinetFigure('x')]).toEqual(
      [12.5, 800.25, 0, 0],
    )
  })
})

describe('confirmation rows of a transfer', () => {
  const form = (patch: Partial<TransferForm>): TransferForm => ({ cluster: null, side: 1, amount: 100, ...patch })
  const row = (label: string, value: string, error = '') => ({ label, value, error })

  it.each([
    ['a complete transfer in', form({ amount: 123456.78 }), [row('划拨方向', '主柜 > dovrem'), row('划拨金额(元)', '123,456.78')]],
    ['a transfer out', form({ side: 2 }), [row('划拨方向', 'dovrem > 主柜'), row('划拨金额(元)', '100')]],
    ['no direction', form({ side: null }), [row('划拨方向', '', '请选择划拨方向'), row('划拨金额(元)', '100')]],
    ['an amount of 0', form({ amount: 0 }), [row('划拨方向', '主柜 > dovrem'), row('划拨金额(元)', '', '请输入划拨金额')]],
    ['a negative amount', form({ amount: -1 }), [row('划拨方向', '主柜 > dovrem'), row('划拨金额(元)', '', '请输入划拨金额')]],
    [
      'an amount above the limit',
      form({ amount: 900_000_000_000.01 }),
      [row('划拨方向', '主柜 > dovrem'), row('划拨金额(元)', '', '划拨金额不能大于900000000000')],
    ],
    ['the limit itself', form({ amount: 900_000_000_000 }), [row('划拨方向', '主柜 > dovrem'), row('划拨金额(元)', '900,000,000,000')]],
  ] as [string, TransferForm, unknown[]][])('%s with one cluster', (_name, f, rows) => {
    expect(buildTransferRows(f, [1])).toEqual(rows)
  })

  it('names the chosen cluster last when there are several', () => {
    expect(buildTransferRows(form({ cluster: 2, side: 2 }), [1, 2])).toEqual([
      row('划拨方向', 'dovrem > 主柜'),
      row('划拨金额(元)', '100'),
      row('划拨中心', '深圳中心'),
    ])
  })
})
