// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import QuotePanel from '../../src/components/trading/QuotePanel.vue'
import type { QuoteLevel, QuoteSnapshot } from '../../src/components/trading/quotePanel'

const UP = 'var(--tradePanelUpperColor)'
const DOWN = 'var(--tradePanelLowerColor)'
const FLAT = 'var(--tradePanelColor)'

function levels(prices: (number | string)[]): QuoteLevel[] {
  return prices.map((price, i) => ({ lev: i + 1, price, num: price === '--' ? '--' : 1200, quantity: 0, dev: 0 }))
}

function snapshot(over: Partial<QuoteSnapshot> = {}): QuoteSnapshot {
  return {
    code: '600000',
    market: 1,
    name: '浦发银行',
    last: 10.02,
    preClose: 10,
    riseFallRange: 0.02,
    riseFallPer: 0.2,
    upper: 11,
    lower: 9,
    total: 400,
    totalBuys: 100,
    totalSells: 300,
    // level 5 at the top down to level 1
    sellDatas: levels([10.07, 10.06, 10.05, 10.04, 10.03]).map((l, i) => ({ ...l, lev: 5 - i })),
    buyDatas: levels([10.02, 10.0, 9.99, 0, '--']),
    ...over,
  }
}

// happy-dom keeps CSS variables in the style attribute as written.
const colorOf = (el: { attributes(name: string): string | undefined }) =>
  /color:\s*([^;]+)/.exec(el.attributes('style') ?? '')?.[1]?.trim()

describe('QuotePanel', () => {
  it('colours last, change and level prices by their sign against the previous close', () => {
    const w = mount(QuotePanel, {
      props: { snapshot: snapshot({ last: 9.9, riseFallRange: -0.1, riseFallPer: -1 }) },
    })
    expect(colorOf(w.find('.quote-panel__last'))).toBe(DOWN)
    expect(w.find('.quote-panel__range').text()).toBe('-0.1')
    expect(colorOf(w.find('.quote-panel__range'))).toBe(DOWN)
    expect(w.find('.quote-panel__percent').text()).toBe('-1%')
    const bidPrices = w.findAll('.quote-panel__bids .quote-panel__price')
    expect(bidPrices.map((p) => p.text())).toEqual(['10.02', '10', '9.99', '0', '--'])
    expect(bidPrices.map(colorOf)).toEqual([UP, FLAT, DOWN, DOWN, FLAT])
    const asks = w.findAll('.quote-panel__asks .quote-panel__lev').map((l) => l.text())
    expect(asks).toEqual(['5', '4', '3', '2', '1'])
    expect(w.find('.quote-panel__asks .quote-panel__lev').attributes('style')).toContain('var(--tradePanelGreenColor)')
    expect(w.find('.quote-panel__bids .quote-panel__lev').attributes('style')).toContain('var(--tradePanelRedColor)')
    expect(w.find('.quote-panel__bids .quote-panel__num').text()).toBe('1,200')
  })

  it('shows rises with a plus sign', () => {
    const w = mount(QuotePanel, { props: { snapshot: snapshot() } })
    expect(w.find('.quote-panel__range').text()).toBe('+0.02')
    expect(w.find('.quote-panel__percent').text()).toBe('+0.2%')
    expect(colorOf(w.find('.quote-panel__percent'))).toBe(UP)
  })

  it('draws the ratio bar from the totals and hides it while the total is 0', async () => {
    const w = mount(QuotePanel, { props: { snapshot: snapshot() } })
    const bar = () => w.find('.quote-panel__ratio')
    const buy = () => w.find('.quote-panel__ratio-buy').attributes('style') ?? ''
    const hidden = () => (bar().attributes('style') ?? '').includes('display: none')
    expect(hidden()).toBe(false)
    expect(bar().attributes('title')).toBe('合计买卖数量：100 / 300')
    expect(buy()).toContain('width: 25%')
    expect(buy()).toContain(UP)
    expect(w.find('.quote-panel__ratio-sell').attributes('style')).toContain(DOWN)
    await w.setProps({ snapshot: snapshot({ total: 1, totalBuys: 1, totalSells: 0 }) })
    expect(buy()).toContain('width: 100%')
    expect(buy()).not.toContain('background')
    await w.setProps({ snapshot: snapshot({ total: 0, totalBuys: 0, totalSells: 0 }) })
    expect(hidden()).toBe(true)
  })

  it('hands clicked non-zero prices to the form', async () => {
    const w = mount(QuotePanel, { props: { snapshot: snapshot() } })
    await w.find('.quote-panel__last').trigger('click')
    const bids = w.findAll('.quote-panel__bids .quote-panel__price')
    await bids[0]!.trigger('click')
    await bids[3]!.trigger('click') // 0
    await bids[4]!.trigger('click') // "--"
    await w.find('.quote-panel__asks .quote-panel__price').trigger('click') // level 5
    await w.find('.quote-panel__upper').trigger('click')
    await w.find('.quote-panel__lower').trigger('click')
    expect(w.emitted('clicked-price')).toEqual([
      [{ price: 10.02 }],
      [{ price: 10.02 }],
      [{ price: 10.07 }],
      [{ price: 11 }],
      [{ price: 9 }],
    ])
    await w.setProps({ snapshot: snapshot({ last: '--', upper: '--' }) })
    await w.find('.quote-panel__last').trigger('click')
    await w.find('.quote-panel__upper').trigger('click')
    expect(w.emitted('clicked-price')).toHaveLength(5)
  })

  it('shows the limits only for stock and bond screens, and the star badges', async () => {
    const w = mount(QuotePanel, { props: { snapshot: snapshot(), starType: 1 } })
    expect(w.find('.quote-panel__footer').text()).toMatch(/涨停 11\s*跌停 9/)
    expect(colorOf(w.find('.quote-panel__upper span'))).toBe(UP)
    expect(colorOf(w.find('.quote-panel__lower span'))).toBe(DOWN)
    const badge = w.find('.quote-panel__badge')
    expect([badge.text(), badge.attributes('title')]).toEqual(['成', '新注册科创成长层股票'])
    await w.setProps({ starType: 2, businessTypes: [7] })
    expect(w.find('.quote-panel__badge').text()).toBe('成1')
    expect(w.find('.quote-panel__badge').attributes('title')).toBe('存量科创成长层股票')
    expect(w.find('.quote-panel__footer').exists()).toBe(false)
    await w.setProps({ starType: 0, businessTypes: [2] })
    expect(w.find('.quote-panel__badge').exists()).toBe(false)
    expect(w.find('.quote-panel__footer').exists()).toBe(true)
  })
})
