import { describe, expect, it } from 'vitest'
import {
  buildConfirmRows,
  checkPrice,
  checkQuantity,
  checkSecurity,
  clampQuantity,
  computeControlParam,
  defaultControlParam,
  emptyOrderForm,
  priceTypeOptions,
  sellFractionQuantity,
  shownSellable,
  type OrderForm,
  type SecurityRules,
} from '../../src/trading/orderRules'
import { hasRowError } from '../../src/trading/orderConfirm'
import { shBond, shStar, shStock, szStock } from '../trade/fixtures'

/** The form as a selection leaves it, with changes. */
function form(info: SecurityRules, side: number, patch: Partial<OrderForm> = {}): OrderForm {
  return {
    ...emptyOrderForm(side),
    code: info.code!,
    name: info.name!,
    market: info.market!,
    businessType: info.businessType!,
    ...patch,
  }
}

describe('price-type options', () => {
  it.each([
    ['no security: market 1 list', null, [2, 4, 5, 1, 3]],
    ['Shanghai', shStock, [2, 4, 5, 1, 3]],
    ['Shenzhen', szStock, [2, 4, 5, 7, 6, 1]],
    ['unknown market: limit only', { ...shStock, market: 9 }, [2]],
  ])('%s', (_, info, values) => {
    const options = priceTypeOptions(info as SecurityRules | null)
    expect(options.map((o) => o.value)).toEqual(values)
  })

  it('names each option', () => {
    expect(priceTypeOptions(szStock).slice(0, 4)).toEqual([
      { name: '限价', value: 2 },
      { name: '本方最优价格申报', value: 4 },
      { name: '对手方最优价格申报', value: 5 },
      { name: '全额成交或撤销申报', value: 7 },
    ])
    expect(priceTypeOptions({ ...shStock, market: 9 })).toEqual([{ name: '限价', value: 2 }])
  })
})

describe('order control parameters', () => {
  it('are the defaults without a security', () => {
    expect(computeControlParam(null, emptyOrderForm(1))).toEqual({
      step: 0.001,
      precision: 3,
      minQ: 100,
      maxQ: 10_000,
      defQ: 0,
      stepQ: 100,
      minP: 0,
      maxP: 0,
    })
    expect(defaultControlParam()).toEqual(computeControlParam(undefined, emptyOrderForm(2)))
  })

  it.each([
    // name, info, side, priceType, expected subset
    ['SH limit buy', shStock, 1, 2, { step: 0.01, precision: 2, defQ: 100, minQ: 100, maxQ: 1_000_000, stepQ: 100, minP: 7.65, maxP: 9.35 }],
    ['SH market buy: market fields, protection bounds', shStock, 1, 4, { defQ: 100, minQ: 100, maxQ: 500_000, stepQ: 100, minP: 0, maxP: 9999.99 }],
    ['SH limit sell', shStock, 2, 2, { defQ: 100, minQ: 0, maxQ: 1_000_000, stepQ: 100 }],
    ['SH market sell', shStock, 2, 5, { minQ: 0, maxQ: 400_000 }],
    ['STAR limit buy: lower limit as default, own unit as step', shStar, 1, 2, { defQ: 200, minQ: 1, maxQ: 100_000, stepQ: 1 }],
    ['STAR market buy: market lower limit', shStar, 1, 1, { defQ: 201, minQ: 1, maxQ: 50_000 }],
    ['STAR sell: sell unit as step', { ...shStar, sellQtyUnit: 5 }, 2, 2, { defQ: 200, minQ: 0, stepQ: 5 }],
    ['bond, tick 10: three decimals', shBond, 1, 2, { step: 0.001, precision: 3, minP: 96.276, maxP: 144.414, stepQ: 10 }],
    ['bond market buy: protection ceiling with three decimals', shBond, 1, 4, { minP: 0, maxP: 9999.999 }],
    ['SZ market buy: market unit, no price bounds', szStock, 1, 7, { defQ: 200, minQ: 200, maxQ: 300_000, stepQ: 200, minP: 0, maxP: 0 }],
    ['SZ limit sell', szStock, 2, 2, { defQ: 100, stepQ: 100, maxQ: 1_000_000 }],
    ['other market', { ...shStock, market: 9 }, 1, 2, { defQ: 0, stepQ: 1 }],
    ['reverse repo sell: buy unit as minimum', { ...shStock, businessType: 7, buyQtyUnit: 1000 }, 2, 2, { minQ: 1000 }],
  ])('%s', (_, info, side, priceType, expected) => {
    const f = form(info as SecurityRules, side as number, { priceType: priceType as number })
    expect(computeControlParam(info as SecurityRules, f)).toMatchObject(expected)
  })

  it('a tick of 1 gives four decimals', () => {
    expect(computeControlParam({ ...shStock, priceTick: 1 }, form(shStock, 1))).toMatchObject({ step: 0.0001, precision: 4 })
  })
})

describe('price check', () => {
  it.each([
    ['limit inside', shStock, { price: 8.5 }, ''],
    ['limit at the upper limit', shStock, { price: 9.35 }, ''],
    ['limit above', shStock, { price: 9.36 }, '限价的范围：7.65-9.35元'],
    ['limit below', shStock, { price: 7.64 }, '限价的范围：7.65-9.35元'],
    ['limit, three decimals', shBond, { price: 150 }, '限价的范围：96.276-144.414元'],
    ['no price', shStock, { price: null }, '请填写交易价格'],
    ['protection price 0, two decimals', shStock, { priceType: 4, price: 0 }, '保护价格必须大于0且小于等于9999.99'],
    ['protection price 0, three decimals', shBond, { priceType: 4, price: 0 }, '保护价格必须大于0且小于等于9999.999'],
    ['protection price above', shStock, { priceType: 1, price: 10000 }, '保护价格必须大于0且小于等于9999.99'],
    ['protection price negative', shStock, { priceType: 1, price: -1 }, '保护价格必须大于0且小于等于9999.99'],
    ['protection price fine', shStock, { priceType: 1, price: 9999.99 }, ''],
    ['protection price missing', shStock, { priceType: 1, price: null }, '请填写交易价格'],
    ['Shenzhen market price needs none', szStock, { priceType: 7, price: null }, ''],
    ['no market', shStock, { market: 0, price: 8.5 }, '请选择交易市场'],
    ['reverse repo: none', shStock, { businessType: 7, price: 999 }, ''],
  ])('%s', (_, info, patch, error) => {
    expect(checkPrice(info, form(info, 1, patch as Partial<OrderForm>)).error).toBe(error)
  })

  it('has no bounds and no error without a security', () => {
    expect(checkPrice(null, emptyOrderForm(1))).toEqual({ minPrice: 0, maxPrice: 0, error: '' })
  })
})

describe('quantity check', () => {
  it.each([
    ['empty', shStock, 1, { quantity: null }, '请输入委托数量'],
    ['zero', shStock, 1, { quantity: 0 }, '委托数量必须大于0'],
    ['negative sell', shStock, 2, { quantity: -100 }, '委托数量必须大于0'],
    ['fine', shStock, 1, { quantity: 300 }, ''],
    ['not a multiple', shStock, 1, { quantity: 150 }, '委托数量不是100的整数倍'],
    ['above the limit', shStock, 1, { quantity: 1_000_100 }, '委托数量范围：100-1000000'],
    ['below the unit', shStock, 1, { quantity: 50 }, '委托数量范围：100-1000000'],
    ['market order uses the market unit and limit', szStock, 1, { priceType: 7, quantity: 300 }, '委托数量不是200的整数倍'],
    ['market order above the market limit', shStock, 1, { priceType: 4, quantity: 600_000 }, '委托数量范围：100-500000'],
    ['STAR below 200', shStar, 1, { quantity: 100 }, '委托数量不能小于200'],
    ['STAR 201 needs no multiple', shStar, 1, { quantity: 201 }, ''],
    ['SZ not a multiple', szStock, 1, { quantity: 250 }, '委托数量不是100的整数倍'],
    ['unit 0 never divides', { ...szStock, buyQtyUnit: 0 }, 1, { quantity: 100 }, '委托数量不是0的整数倍'],
    ['sell gets no unit or range check', shStock, 2, { quantity: 37 }, ''],
    ['sell above the limit passes', shStock, 2, { quantity: 5_000_000 }, ''],
  ])('%s', (_, info, side, patch, error) => {
    expect(checkQuantity(info, form(info, side, patch as Partial<OrderForm>))).toBe(error)
  })
})

describe('security check', () => {
  it.each([
    ['', shStock, '请输入证券代码'],
    ['600000', null, '证券代码不合法或与业务类型不匹配'],
    ['600001', shStock, '证券代码不合法或与业务类型不匹配'],
    ['600000', { ...shStock, status: 1 }, '该证券禁止交易'],
    ['600000', shStock, ''],
    ['600000', { ...shStock, status: undefined }, ''],
  ])('%s', (code, info, error) => {
    expect(checkSecurity(code, info)).toBe(error)
  })
})

describe('confirmation rows', () => {
  it('of a limit buy', () => {
    const rows = buildConfirmRows(form(shStock, 1, { price: 8.5, quantity: 200, money: 1700.3 }), shStock)
    expect(rows).toEqual([
      { label: '证券代码', value: '600000', error: '' },
      { label: '证券名称', value: '浦发银行', error: '' },
      { label: '交易市场', value: '沪A', error: '' },
      { label: '价格条件', value: '限价', error: '' },
      { label: '价格(元)', value: '8.50', error: '' },
      { label: '数量（股）', value: 200, error: '' },
      { label: '预估冻结金额（元）', value: 1700.3, error: '' },
    ])
    expect(hasRowError(rows)).toBe(false)
  })

  it('of a sell repeat the quantity error as the frozen quantity', () => {
    const rows = buildConfirmRows(form(szStock, 2, { price: 11.2, quantity: 0 }), szStock)
    expect(rows.slice(2).map((r) => [r.label, r.value, r.error])).toEqual([
      ['交易市场', '深A', ''],
      ['价格条件', '限价', ''],
      ['价格(元)', '11.20', ''],
      ['数量（股）', 0, '委托数量必须大于0'],
      ['预估冻结数量（股）', 0, '委托数量必须大于0'],
    ])
  })

  it('of a Shenzhen market-price buy show "市价" without error', () => {
    const rows = buildConfirmRows(form(szStock, 1, { priceType: 7, price: 12.35, quantity: 200 }), szStock)
    expect(rows[3]).toEqual({ label: '价格条件', value: '全额成交或撤销申报', error: '' })
    expect(rows[4]).toEqual({ label: '价格(元)', value: '市价', error: '' })
    expect(hasRowError(rows)).toBe(false)
  })

  it('of a Shanghai market-price order label the protection price', () => {
    const rows = buildConfirmRows(form(shBond, 1, { priceType: 4, price: 0, quantity: 10 }), shBond)
    expect(rows[4]).toEqual({ label: '保护价格', value: '0.000', error: '保护价格必须大于0且小于等于9999.999' })
  })

  it('flag a missing price type, a barred security and a bad code', () => {
    const rows = buildConfirmRows(form(shStock, 1, { priceType: 0, price: 8.5, quantity: 100 }), { ...shStock, status: 3 })
    expect(rows[0]!.error).toBe('该证券禁止交易')
    expect(rows[3]).toEqual({ label: '价格条件', value: '', error: '请选择价格条件' })
    const typed = buildConfirmRows({ ...emptyOrderForm(1), code: '6000' }, null)
    expect(typed[0]!.error).toBe('证券代码不合法或与业务类型不匹配')
    expect(typed[4]).toEqual({ label: '价格(元)', value: '', error: '' })
    expect(hasRowError(typed)).toBe(true)
  })

  it.each([
    [4, ['证券代码', '证券名称', '数量(股/张)']],
    [5, ['证券代码', '证券名称', '数量(股/张)']],
    [6, ['证券代码', '证券名称', '交易市场', '数量(股/张)']],
  ])('of business type %s', (businessType, labels) => {
    const info = { ...shStock, businessType, unit: 1000 }
    const good = buildConfirmRows(form(info, 1, { quantity: 3000 }), info)
    expect(good.map((r) => r.label)).toEqual(labels)
    expect(hasRowError(good)).toBe(false)
    const bad = buildConfirmRows(form(info, 1, { quantity: 1500 }), info)
    expect(bad[bad.length - 1]!.error).toBe('数量必须是1000的整数倍')
  })

  it('of another business type are one empty row', () => {
    expect(buildConfirmRows(form({ ...shStock, businessType: 3 }, 1), shStock)).toEqual([{ label: '', value: '', error: '' }])
  })
})

describe('quantities offered', () => {
  it.each([
    ['2/4 of 1,050 in steps of 100', 1050, 0.5, 100, 10_000, 500],
    ['1/4 rounds down to whole steps', 1050, 0.25, 100, 10_000, 200],
    ['3/4', 1050, 0.75, 100, 10_000, 700],
    ['全部 takes odd lots too', 1050, 1, 100, 10_000, 1050],
    ['全部 capped by maxQ', 1050, 1, 100, 1000, 1000],
    ['capped by maxQ', 100_000, 0.5, 100, 10_000, 10_000],
    ['step 0 counts as 1', 1050, 0.5, 0, 10_000, 525],
    ['nothing sellable', 0, 0.5, 100, 10_000, 0],
  ])('%s', (_, store, fraction, stepQ, maxQ, expected) => {
    expect(sellFractionQuantity(store, fraction, stepQ, maxQ)).toBe(expected)
  })

  it('sellable shown only with a code, capped by maxQ', () => {
    expect(shownSellable('600000', 1050, 1000)).toBe(1000)
    expect(shownSellable('600000', 0, 1000)).toBe(0)
    expect(shownSellable('', 1050, 1000)).toBe(0)
  })

  it('a price-type change brings the quantity into range', () => {
    expect(clampQuantity(50, 100, 1000)).toBe(100)
    expect(clampQuantity(5000, 100, 1000)).toBe(1000)
    expect(clampQuantity(500, 100, 1000)).toBeNull()
  })
})
