import { describe, expect, it } from 'vitest'
import { formatThousands } from '../../src/trading/format'
import { clusterName } from '../../src/core/protocol'
import { detailValue, exportTable, headerAmount, sectionKeys } from '../../src/components/trading/funds/fundsPanel'
import { confirmedToSend, hasRowError, valueColor, type ConfirmRow } from '../../src/trading/orderConfirm'
import { boundQuantity, formatQuantity, parseQuantity } from '../../src/components/trading/quantity'
import { clickablePrice, priceColor, ratioBar, signColor, signedText, starBadge } from '../../src/components/trading/quotePanel'

const UP = 'var(--tradePanelUpperColor)'
const DOWN = 'var(--tradePanelLowerColor)'
const FLAT = 'var(--tradePanelColor)'

describe('quantity text', () => {
  it('reads digits with commas and space, refuses everything else', () => {
    const cases: [string, number | null][] = [
      ['1,000', 1000],
      [' 2500 ', 2500],
      ['1,000,000', 1_000_000],
      ['0', 0],
      ['', null],
      ['  ', null],
      [',', null],
      ['1.5', NaN],
      ['12a', NaN],
      ['-100', NaN],
      ['1e3', NaN],
    ]
    for (const [text, expected] of cases) expect(parseQuantity(text), JSON.stringify(text)).toBe(expected)
  })

  it('shows en-US grouping and brings values into bounds', () => {
    expect(formatQuantity(1234567)).toBe('1,234,567')
    expect(formatQuantity(1500.5, 2)).toBe('1,500.50')
    expect(formatQuantity(null)).toBe('')
    expect(boundQuantity(50, 100, 10_000)).toBe(100)
    expect(boundQuantity(20_000, 100, 10_000)).toBe(10_000)
    expect(boundQuantity(0.1 + 0.2, 0, 10, 1)).toBe(0.3)
  })
})

describe('thousands', () => {
  it('groups the integer part and keeps the fraction as received', () => {
    const cases: [unknown, string][] = [
      [1234567.891, '1,234,567.891'],
      ['1234.50', '1,234.50'],
      [-98765, '-98,765'],
      [0, '0'],
      ['', '--'],
      [undefined, '--'],
      ['--', '--'],
      ['abc', 'abc'],
    ]
    for (const [value, text] of cases) expect(formatThousands(value), String(value)).toBe(text)
  })
})

describe('quote panel logic', () => {
  it('colours by sign, "--" and NaN being neutral', () => {
    expect([signColor(0.5), signColor(-0.01), signColor(0), signColor('--'), signColor(NaN)]).toEqual([
      UP,
      DOWN,
      FLAT,
      FLAT,
      FLAT,
    ])
    expect([priceColor(10.5, 10), priceColor(9.99, 10), priceColor(10, 10), priceColor('--', 10), priceColor(10, '--')]).toEqual(
      [UP, DOWN, FLAT, FLAT, FLAT],
    )
    expect([signedText(1.2), signedText(-1.2), signedText(0), signedText('--')]).toEqual(['+1.2', '-1.2', '0', '--'])
  })

  it('sizes and colours the ratio bar', () => {
    expect(ratioBar({ total: 0, totalBuys: 0, totalSells: 0 }).visible).toBe(false)
    expect(ratioBar({ total: 1, totalBuys: 1, totalSells: 0 })).toMatchObject({ visible: true, buyPercent: 100, buyColor: null })
    expect(ratioBar({ total: 400, totalBuys: 100, totalSells: 300 })).toEqual({
      visible: true,
      buyPercent: 25,
      buyColor: UP,
      sellColor: DOWN,
      hint: '合计买卖数量：100 / 300',
    })
    expect(ratioBar({ total: 10, totalBuys: 30, totalSells: 0 }).buyPercent).toBe(100)
    expect(ratioBar({ total: 10, totalBuys: -5, totalSells: 0 }).buyPercent).toBe(0)
  })

  it('lets only non-zero numbers be clicked and badges star types 1 and 2', () => {
    expect([clickablePrice(10.5), clickablePrice('9.8'), clickablePrice(0), clickablePrice('--'), clickablePrice('')]).toEqual([
      10.5,
      9.8,
      null,
      null,
      null,
    ])
    expect(starBadge(1)).toEqual({ text: '成', hint: '新注册科创成长层股票' })
    expect(starBadge(2)).toEqual({ text: '成1', hint: '存量科创成长层股票' })
    expect(starBadge(0)).toBeNull()
  })
})

describe('confirmation rows', () => {
  it('block on any error and colour the value of an erroneous row', () => {
    const rows = [
      { label: '证券代码', value: '600000', error: '' },
      { label: '数量（股）', value: 150, error: '委托数量不是100的整数倍' },
    ]
    expect(hasRowError(rows)).toBe(true)
    expect(hasRowError(rows.slice(0, 1))).toBe(false)
    expect(rows.map(valueColor)).toEqual(['var(--tableBlueColor)', 'var(--tableErrorColor)'])
  })
  // A row with an error stays off the wire even if the dialog answers yes.
  it.each([
    { always: false, error: '', answer: false, asked: false, send: true },
    { always: true, error: '', answer: true, asked: true, send: true },
    { always: true, error: '', answer: false, asked: true, send: false },
    { always: false, error: '价格超出涨跌停', answer: true, asked: true, send: false },
    { always: true, error: '价格超出涨跌停', answer: false, asked: true, send: false },
  ])('ack $always, error "$error", answered $answer: sends $send', async ({ always, error, answer, asked, send }) => {
    const questions: [ConfirmRow[], string][] = []
    const rows = [{ label: '委托价格', value: 9.9, error }]
    const ui = { confirmRows: async (r: ConfirmRow[], name: string) => (questions.push([r, name]), answer) }
    expect(await confirmedToSend(rows, '买入', always, ui)).toBe(send)
    expect(questions).toEqual(asked ? [[rows, '买入']] : [])
  })
})

describe('funds panel logic', () => {
  it('orders clusters, names them and formats figures', () => {
    expect(sectionKeys({ 2: {}, 1: {} })).toEqual(['1', '2'])
    expect([clusterName('1'), clusterName(2), clusterName(5)]).toEqual(['上海中心', '深圳中心', '5'])
    expect(headerAmount(1234567.5)).toBe('1,234,567.5 元 ')
    expect(headerAmount(undefined)).toBe('-- 元 ')
    expect([detailValue(98765.4), detailValue('n/a'), detailValue(undefined)]).toEqual(['98,765.4', 'n/a', ''])
  })

  it('exports one row per cluster with its name and one column per fund label', () => {
    const lists = {
      '2': [
        { id: 'totalAsset', label: '总资产', value: 500 },
        { id: 'buyingPower', label: '可用资金', value: 200 },
      ],
    }
    expect(exportTable(['2'], lists)).toEqual({
      data: [{ center: '深圳中心', totalAsset: 500, buyingPower: 200 }],
      fields: [
        { field: 'center', headerName: '中心' },
        { field: 'totalAsset', headerName: '总资产' },
        { field: 'buyingPower', headerName: '可用资金' },
      ],
    })
  })
})
