import { describe, expect, it } from 'vitest'
import {
  expectedIncome,
  incomeColor,
  incomeOfLast,
  incomeToWire,
  lendingDays,
  mergeRepoPush,
  repoDecimals,
  repoRowsOf,
} from '../../src/trading/repoRules'
import { hasRowError } from '../../src/trading/orderConfirm'
import { buildConfirmRows, buildReverseRepoConfirmRows } from '../../src/trading/orderRules'
import { emptyOrderForm } from '../../src/trading/orderRules'
import { gc007, row } from '../repo/fixtures'

describe('lending days from the product name', () => {
  it.each([
    ['GC007', 7],
    ['R-001', 1],
    ['GC182', 182],
    ['R-014', 14],
    ['GC', 0],
    ['', 0],
    [undefined, 0],
    ['GCabc', 0],
  ])('%s gives %d', (name, days) => {
    expect(lendingDays(name)).toBe(days)
  })
})

describe('figures of a loan', () => {
  it.each([
    // yield, bearing days, units, decimals, expected
    [2.5, 7, 10, 3, '0.479'],
    [2.5, 7, 10, 2, '0.48'],
    [1.855, 1, 1000, 3, '5.082'],
    [0, 7, 10, 3, '0.000'],
    [2.5, 0, 10, 2, '0.00'],
    [null, 7, 10, 2, '0.00'],
    [3.3, 365, 100, 3, '330.000'],
  ])('yield %s over %s days on %s units with %s decimals is %s', (y, days, units, d, out) => {
    expect(expectedIncome(y, days, units, d)).toBe(out)
  })

  it('sends the yield as the price × 10,000 without binary rounding', () => {
    expect(incomeToWire(1.855)).toBe(18550)
    expect(incomeToWire(2.015)).toBe(20150)
    expect(incomeToWire(0.29)).toBe(2900) // 0.29 * 10000 is 2899.9999999999995 in floating point
    expect(incomeToWire('3.1')).toBe(31000)
    expect(incomeToWire(null)).toBeNaN()
  })

  it('takes the decimals from the price step and the yield from the shown last', () => {
    expect([repoDecimals(10), repoDecimals(50), repoDecimals(100), repoDecimals(1), repoDecimals(undefined)]).toEqual([
      3, 3, 2, 4, 3,
    ])
    expect([incomeOfLast('1.850'), incomeOfLast(2.1), incomeOfLast('--'), incomeOfLast(undefined)]).toEqual([
      1.85, 2.1, 0, 0,
    ])
  })
})

describe('confirmation rows of a reverse repo', () => {
  const form = { code: '204007', name: 'GC007', day: 7, income: 1.85, quantity: 100 }

  it('lists code, name, days, yield and units without errors for a sound order', () => {
    const rows = buildReverseRepoConfirmRows(form, gc007)
    expect(rows).toEqual([
      { label: '回购代码', value: '204007', error: '' },
      { label: '债券名称', value: 'GC007', error: '' },
      { label: '借出天数', value: 7, error: '' },
      { label: '年化收益', value: 1.85, error: '' },
      { label: '数量(张)', value: 100, error: '' },
    ])
  })

  it.each([
    [{ day: 0 }, '借出天数', '请输入借出天数'],
    [{ income: 0 }, '年化收益', '请输入年化收益'],
    [{ income: null }, '年化收益', '请输入年化收益'],
    [{ quantity: 0 }, '数量(张)', '请输入数量'],
    [{ quantity: null }, '数量(张)', '请输入数量'],
    [{ quantity: 105 }, '数量(张)', '数量必须是10的整数倍'],
    [{ code: '' }, '回购代码', '请输入证券代码'],
    [{ code: '204001' }, '回购代码', '证券代码不合法或与业务类型不匹配'],
  ])('%o gives the error of "%s"', (patch, label, error) => {
    const rows = buildReverseRepoConfirmRows({ ...form, ...patch }, gc007)
    expect(rows.find((r) => r.label === label)!.error).toBe(error)
    expect(rows.filter((r) => r.error).length).toBe(1)
  })

  it('counts a unit of 0 as not a multiple, and skips the unit check without a record', () => {
    expect(buildReverseRepoConfirmRows(form, { ...gc007, buyQtyUnit: 0 })[4]!.error).toBe('数量必须是0的整数倍')
    const rows = buildReverseRepoConfirmRows({ ...form, quantity: 105 }, null)
    expect(rows[4]!.error).toBe('')
    expect(rows[0]!.error).toBe('证券代码不合法或与业务类型不匹配')
  })

  it('is what the shared row builder gives for business type 7', () => {
    const rows = buildConfirmRows({ ...emptyOrderForm(2), businessType: 7, ...form, price: 100 }, gc007)
    expect(rows.map((r) => r.label)).toEqual(['回购代码', '债券名称', '借出天数', '年化收益', '数量(张)'])
    expect(hasRowError(rows)).toBe(false)
  })
})

describe('the product list', () => {
  it('reads the rows of a reply, ignoring anything else', () => {
    expect(repoRowsOf({ reverseRepoList: [row({ code: 'a' }), null, 5] }).map((r) => r.code)).toEqual(['a'])
    expect(repoRowsOf(null)).toEqual([])
    expect(repoRowsOf({ reverseRepoList: 'x' })).toEqual([])
  })

  it('merges pushed rows into shown rows by code and ignores other codes', () => {
    const shown = [row({ code: '204001', income: 1.5 }), row({ code: '131810', market: 2, income: 1.6 })]
    const next = mergeRepoPush(shown, [row({ code: '131810', market: 2, income: 1.9 }), row({ code: '999999' })])!
    expect(next.map((r) => [r.code, r.income])).toEqual([
      ['204001', 1.5],
      ['131810', 1.9],
    ])
    expect(next[0]).toBe(shown[0])
    expect(shown[1]!.income).toBe(1.6)
  })

  it('reports no change for a push of unknown codes or of unchanged rows', () => {
    const shown = [row({ code: '204001' })]
    expect(mergeRepoPush(shown, [row({ code: '204999' })])).toBeNull()
    expect(mergeRepoPush(shown, [{ ...shown[0]! }])).toBeNull()
  })

  it.each([
    [1.9, 1.8, 'var(--tableBuyColor)'],
    [1.7, 1.8, 'var(--tableSellColor)'],
    [1.8, '1.80', undefined],
    ['--', 1.8, undefined],
  ])('colours a yield of %s against %s', (income, preClose, color) => {
    expect(incomeColor(income, preClose)).toBe(color)
  })
})
