// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { MarketFilter, checkboxFilterComponents, type CheckboxFilterMethods } from '../../src/components/grid/CheckboxFilter'

function mountFilter() {
  const filterChangedCallback = vi.fn()
  const wrapper = mount(MarketFilter, { props: { params: { filterChangedCallback } as never } })
  const filter = wrapper.vm as unknown as CheckboxFilterMethods
  const boxes = () => wrapper.findAll('input[type="checkbox"]')
  return { wrapper, filter, boxes, filterChangedCallback }
}

describe('market filter', () => {
  it('shows "深A" then "沪A", both ticked', () => {
    const { wrapper, boxes, filter } = mountFilter()
    expect(wrapper.findAll('.checkbox-filter__box').map((b) => b.text())).toEqual(['深A', '沪A'])
    expect(boxes().map((b) => (b.element as HTMLInputElement).checked)).toEqual([true, true])
    expect(filter.isFilterActive()).toBe(false)
    expect(filter.getModel()).toBeNull()
  })

  it('unticking a box filters the grid again and lets only the other market pass', async () => {
    const { boxes, filter, filterChangedCallback } = mountFilter()
    await boxes()[0]!.setValue(false) // 深A off
    expect(filterChangedCallback).toHaveBeenCalledTimes(1)
    expect(filter.isFilterActive()).toBe(true)
    expect(filter.getModel()).toEqual({ values: [1] })
    expect(filter.doesFilterPass({ data: { market: 1 } })).toBe(true)
    expect(filter.doesFilterPass({ data: { market: 2 } })).toBe(false)
  })

  it('setting a model ticks exactly its markets; no model ticks both', async () => {
    const { boxes, filter, wrapper } = mountFilter()
    filter.setModel({ values: [2] })
    await wrapper.vm.$nextTick()
    expect(boxes().map((b) => (b.element as HTMLInputElement).checked)).toEqual([true, false])
    filter.setModel(null)
    await wrapper.vm.$nextTick()
    expect(boxes().map((b) => (b.element as HTMLInputElement).checked)).toEqual([true, true])
    expect(filter.isFilterActive()).toBe(false)
  })

  it('is registered under its column name with the other check-box filters', () => {
    expect(checkboxFilterComponents['market-filter']).toBe(MarketFilter)
    expect(Object.keys(checkboxFilterComponents)).toEqual([
      'side-filter', 'status-filter', 'status-with-unknown-filter', 'price-type-filter', 'algorithm-status-filter',
      'market-filter',
    ])
  })
})
