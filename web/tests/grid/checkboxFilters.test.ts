import { describe, expect, it } from 'vitest'
import {
  ALGORITHM_STATUS_FILTER,
  CHECKBOX_FILTERS,
  MARKET_FILTER,
  PRICE_TYPE_FILTER,
  SIDE_FILTER,
  STATUS_FILTER,
  STATUS_WITH_UNKNOWN_FILTER,
  createCheckboxFilterState,
} from '../../src/components/grid/checkboxFilters'
import { checkboxFilterComponents } from '../../src/components/grid/CheckboxFilter'
import { createOrderColumns, withStatusFilterOf } from '../../src/components/grid/orderColumns'
import { ORDER_QUERY_STATUSES } from '../../src/screens/queries/queryScreens'
import { createRegularTabs } from '../../src/screens/regular/regularTabs'

describe('check-box filter definitions', () => {
  it.each([
    [SIDE_FILTER, 'side', [['买', 1], ['卖', 2]], 60],
    [
      STATUS_FILTER,
      'status',
      [['初始', 0], ['全部成交', 1], ['部分成交', 2], ['部分撤单', 3], ['未成交', 4], ['已撤单', 5], ['已拒绝', 6]],
      90,
    ],
    [
      PRICE_TYPE_FILTER,
      'priceType',
      [
        ['限价', 2], ['本方最优价格申报', 4], ['对手方最优价格申报', 5], ['全额成交或撤销申报', 7],
        ['即时成交剩余撤销申报', 6], ['最优5档即时成交剩余撤销申报', 1], ['最优5档即时成交剩余转限价申报', 3],
      ],
      100,
    ],
    [
      ALGORITHM_STATUS_FILTER,
      'status',
      [['初始', 0], ['创建中', 1], ['已创建', 2], ['运行中', 3], ['撤单中', 4], ['已撤单', 5], ['已完成', 6], ['拒单/废单', 7], ['异常终止', 8]],
      90,
    ],
    [MARKET_FILTER, 'market', [['深A', 2], ['沪A', 1]], 60],
  ] as const)('%#: %o', (definition, field, boxes, minWidth) => {
    expect(definition.field).toBe(field)
    expect(definition.options.map((o) => [o.label, o.value])).toEqual(boxes)
    expect(definition.minWidth).toBe(minWidth)
  })

  it('names every filter as the columns refer to it', () => {
    expect(CHECKBOX_FILTERS.map((d) => d.name)).toEqual([
      'side-filter', 'status-filter', 'status-with-unknown-filter', 'price-type-filter', 'algorithm-status-filter',
      'market-filter',
    ])
    for (const d of CHECKBOX_FILTERS) expect(checkboxFilterComponents[d.name], d.name).toBeDefined()
  })
})

describe('the status filter of a list', () => {
  const regular = Object.fromEntries(createRegularTabs().map((t) => [t.label, t.status]))
  const statusFilterOf = (statuses: readonly number[]) =>
    withStatusFilterOf(createOrderColumns(), statuses).find((c) => c.field === 'status')!.filter
  it.each([
    ['委托查询', ORDER_QUERY_STATUSES, STATUS_WITH_UNKNOWN_FILTER.name],
    ['可撤委托', regular['可撤委托']!, STATUS_WITH_UNKNOWN_FILTER.name],
    ['every status', [], STATUS_WITH_UNKNOWN_FILTER.name],
    ['当日委托', regular['当日委托']!, STATUS_FILTER.name],
    ['当日废单', regular['当日废单']!, STATUS_FILTER.name],
  ])('%s offers the boxes of the statuses it shows', (_, statuses, filter) => {
    expect(statusFilterOf(statuses)).toBe(filter)
  })

  it('has a box for the unknown status, so unticking another never hides such an order for good', () => {
    expect(STATUS_WITH_UNKNOWN_FILTER.options.at(-1)).toEqual({ label: '未知订单状态', value: 7 })
    const state = createCheckboxFilterState(STATUS_WITH_UNKNOWN_FILTER)
    const unknown = { status: 7 }
    state.setTicked(5, false)
    expect(state.doesFilterPass(unknown)).toBe(true)
    state.setTicked(7, false)
    expect(state.doesFilterPass(unknown)).toBe(false)
    state.setTicked(7, true)
    expect(state.doesFilterPass(unknown)).toBe(true)
    expect(state.doesFilterPass({ status: 5 })).toBe(false)
  })
})

describe('check-box filter state', () => {
  it('starts with every box ticked: inactive, no model', () => {
    const f = createCheckboxFilterState(STATUS_FILTER)
    expect(f.isFilterActive()).toBe(false)
    expect(f.getModel()).toBeNull()
    expect(f.ticked()).toEqual([0, 1, 2, 3, 4, 5, 6])
  })

  it('passes rows whose field is ticked, and is active with a model while a box is off', () => {
    const f = createCheckboxFilterState(STATUS_FILTER)
    f.setTicked(5, false)
    f.setTicked(1, false)
    expect(f.isFilterActive()).toBe(true)
    expect(f.getModel()).toEqual({ values: [0, 2, 3, 4, 6] })
    expect(f.doesFilterPass({ status: 4 })).toBe(true)
    expect(f.doesFilterPass({ status: '4' })).toBe(true)
    expect(f.doesFilterPass({ status: 5 })).toBe(false)
    expect(f.doesFilterPass({ status: 7 })).toBe(false)
    expect(f.doesFilterPass({})).toBe(false)
    expect(f.doesFilterPass({ status: null })).toBe(false)
    f.setTicked(5, true)
    f.setTicked(1, true)
    expect(f.isFilterActive()).toBe(false)
  })

  it.each([
    [null, [2, 1], false],
    [undefined, [2, 1], false],
    [{}, [2, 1], false],
    [{ values: [1] }, [1], true],
    [{ values: ['2'] }, [2], true],
    [{ values: [] }, [], true],
    [{ values: [1, 2, 3] }, [2, 1], false],
  ])('market model %j ticks %j', (model, ticked, active) => {
    const f = createCheckboxFilterState(MARKET_FILTER)
    f.setTicked(2, false)
    f.setModel(model)
    expect(f.ticked()).toEqual(ticked)
    expect(f.isFilterActive()).toBe(active)
  })

  it('ignores values that have no box', () => {
    const f = createCheckboxFilterState(SIDE_FILTER)
    f.setTicked(3, true)
    f.setTicked(9, false)
    expect(f.isFilterActive()).toBe(false)
  })
})
