import { describe, expect, it } from 'vitest'
import { computeControlParam, emptyOrderForm, type OrderForm, type SecurityRules } from '../../src/trading/orderRules'
import {
  convertL1Snapshot,
  defaultPrice,
  emptySnapshot,
  fallbackSnapshot,
  firstSnapshot,
  type QuoteSnapshot,
} from '../../src/trading/quoteSnapshot'
import {
  exceedsMaxTradeMoney,
  orderAmount,
  priceText,
  wireToYuan,
  wireToYuanText,
  yuanToWire,
} from '../../src/trading/units'
import { shStock, szStock } from '../trade/fixtures'

const l1 = {
  code: '600000',
  market: 1,
  name: '浦发银行',
  last: 8.55,
  preClose: 8.5,
  riseFallRange: 0.05,
  riseFallPer: 0.59,
  upper: 9.35,
  lower: 7.65,
  extra: 'ignored',
  buyData: [
    { buy: 8.54, buyQty: 150 },
    { buy: 8.53, buyQty: 400 },
  ],
  sellData: [
    { sell: 8.55, sellQty: 200 },
    { sell: 8.56, sellQty: 300 },
    { sell: 8.57, sellQty: 500 },
  ],
}

describe('displayed snapshot', () => {
  it('starts with every level empty, asks from level 5 down', () => {
    const s = emptySnapshot()
    expect(s.sellDatas.map((l) => l.lev)).toEqual([5, 4, 3, 2, 1])
    expect(s.buyDatas.map((l) => l.lev)).toEqual([1, 2, 3, 4, 5])
    expect(s.buyDatas[0]).toEqual({ lev: 1, price: '--', num: '--', quantity: 0, dev: 0 })
    expect([s.name, s.last, s.preClose, s.upper, s.lower, s.total, s.code, s.market]).toEqual(['--', '--', '--', '--', '--', 0, '', 0])
  })

  it('converts a level-1 message: bids from the top, asks from the bottom, totals', () => {
    const s = convertL1Snapshot(l1)
    expect(s).toMatchObject({ code: '600000', market: 1, name: '浦发银行', last: 8.55, preClose: 8.5, upper: 9.35, lower: 7.65 })
    expect(s).not.toHaveProperty('extra')
    expect(s.buyDatas.slice(0, 3)).toEqual([
      { lev: 1, price: 8.54, num: 150, quantity: 150, dev: 0 },
      { lev: 2, price: 8.53, num: 400, quantity: 400, dev: 0 },
      { lev: 3, price: '--', num: '--', quantity: 0, dev: 0 },
    ])
    expect(s.sellDatas.map((l) => [l.lev, l.price, l.num])).toEqual([
      [5, '--', '--'],
      [4, '--', '--'],
      [3, 8.57, 500],
      [2, 8.56, 300],
      [1, 8.55, 200],
    ])
    expect([s.totalBuys, s.totalSells, s.total]).toEqual([550, 1000, 1550])
  })

  it('gives the empty snapshot for a message without code', () => {
    expect(convertL1Snapshot({ ...l1, code: '' })).toEqual(emptySnapshot())
    expect(convertL1Snapshot(null)).toEqual(emptySnapshot())
  })

  it('falls back to the security limits with the tick decimals; only the sell side shows the close', () => {
    const buy = fallbackSnapshot(shStock, false)
    expect([buy.code, buy.name, buy.last, buy.upper, buy.lower, buy.preClose]).toEqual(['600000', '浦发银行', '8.50', '9.35', '7.65', '--'])
    expect(fallbackSnapshot({ ...shStock, priceTick: 10 }, true).preClose).toBe('8.500')
  })

  it.each([
    [{ stocks: [l1] }, l1],
    [{ stocks: [] }, null],
    [{}, null],
    [null, null],
  ])('takes the first snapshot of a reply (%#)', (reply, expected) => {
    expect(firstSnapshot(reply)).toEqual(expected)
  })
})

describe('default price', () => {
  const snap = (patch: Partial<QuoteSnapshot> = {}) => ({ ...convertL1Snapshot(l1), ...patch })
  const noLevels = (s: QuoteSnapshot) => ({ ...s, buyDatas: emptySnapshot().buyDatas, sellDatas: emptySnapshot().sellDatas })
  function price(side: number, info: SecurityRules, s: QuoteSnapshot, patch: Partial<OrderForm> = {}) {
    const f = { ...emptyOrderForm(side), market: info.market!, businessType: 1, ...patch }
    return defaultPrice(s, f, computeControlParam(info, f), info)
  }

  it.each([
    ['buy takes the best ask', 1, snap(), 8.55],
    ['buy without asks takes the best bid', 1, { ...snap(), sellDatas: emptySnapshot().sellDatas }, 8.54],
    ['buy without levels takes the last', 1, noLevels(snap()), 8.55],
    ['buy is raised to the lower limit', 1, noLevels(snap({ last: 7 })), 7.65],
    ['buy with nothing has no price', 1, emptySnapshot(), null],
    ['sell takes the best bid', 2, snap(), 8.54],
    ['sell without bids takes the best ask', 2, { ...snap(), buyDatas: emptySnapshot().buyDatas }, 8.55],
    ['sell without levels takes the last', 2, noLevels(snap({ last: 7 })), 7],
  ])('%s', (_, side, s, expected) => {
    expect(price(side, shStock, s)).toBe(expected)
  })

  it('ignores level prices of 0', () => {
    const s = snap()
    s.sellDatas[4] = { ...s.sellDatas[4]!, price: 0 }
    expect(price(1, shStock, s)).toBe(8.54)
  })

  it('of a Shenzhen market-price order: buy the upper limit, sell the last or the close', () => {
    expect(price(1, szStock, snap(), { priceType: 7 })).toBe(12.35)
    expect(price(2, szStock, snap(), { priceType: 7 })).toBe(8.55)
    expect(price(2, szStock, snap({ last: '--' }), { priceType: 7 })).toBe(8.5)
  })
})

describe('units', () => {
  it.each([
    [8.55, 85500],
    [0.29, 2900],
    [1.005, 10050],
    ['12.345', 123450],
    [null, NaN],
    ['--', NaN],
  ])('sends %s yuan as %s', (yuan, wire) => {
    expect(yuanToWire(yuan)).toBe(wire)
  })

  it('shows wire values with the given decimals', () => {
    expect(wireToYuanText(123400, 3)).toBe('12.340')
    expect(wireToYuanText(85000, 2)).toBe('8.50')
    expect(wireToYuanText(undefined, 2)).toBe('--')
    expect(wireToYuan(123455, 3)).toBe(12.346)
    expect(priceText(0.1 + 0.2, 2)).toBe('0.30')
    expect(priceText(null, 2)).toBe('')
  })

  it('computes order amounts without binary drift', () => {
    expect(orderAmount(0.1, 3)!.toString()).toBe('0.3')
    expect(orderAmount(19.99, 300)!.toString()).toBe('5997')
    expect(orderAmount(null, 3)).toBeNull()
  })

  it.each([
    [10, 1000, 0, false],
    [10, 1000, 10_000, false],
    [10, 1001, 10_000, true],
    [0.1, 3, 0.3, false], // 0.1 * 3 in binary floating point is above 0.3
    [10, 1000, -1, false],
  ])('price %s × %s against limit %s exceeds: %s', (p, q, limit, expected) => {
    expect(exceedsMaxTradeMoney(p, q, limit)).toBe(expected)
  })
})
