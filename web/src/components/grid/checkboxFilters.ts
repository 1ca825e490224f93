// The check-box filters of list columns: which values a column may show.
import { priceTypeFilterOrder } from '../../trading/constants'
import { algorithmStatusNames, marketNames, orderStatusNames, priceTypeEnumNames, sideNames } from './formats'

export interface CheckboxOption {
  label: string
  value: number
}

export interface CheckboxFilterDefinition {
  /** The name columns give as their `filter`. */
  name: string
  field: string
  options: readonly CheckboxOption[]
  /** Least width of the panel in px. */
  minWidth: number
}

export interface CheckboxFilterModel {
  values: number[]
}

const option = (label: string | undefined, value: number): CheckboxOption => ({ label: label ?? String(value), value })

export const SIDE_FILTER: CheckboxFilterDefinition = {
  name: 'side-filter',
  field: 'side',
  options: [option(sideNames[1], 1), option(sideNames[2], 2)],
  minWidth: 60,
}

export const STATUS_FILTER: CheckboxFilterDefinition = {
  name: 'status-filter',
  field: 'status',
  options: [0, 1, 2, 3, 4, 5, 6].map((s) => option(orderStatusNames[s], s)),
  minWidth: 90,
}

/** An order of unknown status may still be live: lists that show it offer its box. */
export const UNKNOWN_ORDER_STATUS = 7

export const STATUS_WITH_UNKNOWN_FILTER: CheckboxFilterDefinition = {
  ...STATUS_FILTER,
  name: 'status-with-unknown-filter',
  options: [...STATUS_FILTER.options, option(orderStatusNames[UNKNOWN_ORDER_STATUS], UNKNOWN_ORDER_STATUS)],
}

/** The status filter of a list showing these statuses (none: every status). */
export function statusFilterFor(statuses: readonly number[]): CheckboxFilterDefinition {
  return statuses.length === 0 || statuses.includes(UNKNOWN_ORDER_STATUS) ? STATUS_WITH_UNKNOWN_FILTER : STATUS_FILTER
}

export const PRICE_TYPE_FILTER: CheckboxFilterDefinition = {
  name: 'price-type-filter',
  field: 'priceType',
  options: priceTypeFilterOrder.map((t) => option(priceTypeEnumNames[t], t)),
  minWidth: 100,
}

export const ALGORITHM_STATUS_FILTER: CheckboxFilterDefinition = {
  name: 'algorithm-status-filter',
  field: 'status',
  options: algorithmStatusNames.map((name, s) => option(name, s)),
  minWidth: 90,
}

export const MARKET_FILTER: CheckboxFilterDefinition = {
  name: 'market-filter',
  field: 'market',
  options: [option(marketNames[2], 2), option(marketNames[1], 1)],
  minWidth: 60,
}

export const CHECKBOX_FILTERS: readonly CheckboxFilterDefinition[] = [
  SIDE_FILTER,
  STATUS_FILTER,
  STATUS_WITH_UNKNOWN_FILTER,
  PRICE_TYPE_FILTER,
  ALGORITHM_STATUS_FILTER,
  MARKET_FILTER,
]

export interface CheckboxFilterState {
  readonly definition: CheckboxFilterDefinition
  /** Ticked values, in the order of the boxes. */
  ticked(): number[]
  isTicked(value: number): boolean
  setTicked(value: number, on: boolean): void
  doesFilterPass(row: unknown): boolean
  isFilterActive(): boolean
  getModel(): CheckboxFilterModel | null
  setModel(model: unknown): void
}

/** The state behind one filter panel; every box is ticked at first. */
export function createCheckboxFilterState(definition: CheckboxFilterDefinition): CheckboxFilterState {
  const all = definition.options.map((o) => o.value)
  let ticked = new Set<number>(all)

  const inOrder = (): number[] => all.filter((v) => ticked.has(v))

  return {
    definition,
    ticked: inOrder,
    isTicked: (value) => ticked.has(value),
    setTicked(value, on) {
      if (!all.includes(value)) return
      if (on) ticked.add(value)
      else ticked.delete(value)
    },
    doesFilterPass(row) {
      if (row === null || typeof row !== 'object') return false
      const value = (row as Record<string, unknown>)[definition.field]
      if (value === null || value === undefined || value === '') return false
      // Records may carry the number as text.
      const n = Number(value)
      return Number.isFinite(n) && ticked.has(n)
    },
    isFilterActive: () => ticked.size < all.length,
    getModel() {
      return ticked.size < all.length ? { values: inOrder() } : null
    },
    setModel(model) {
      const values =
        model !== null && typeof model === 'object' && Array.isArray((model as { values?: unknown }).values)
          ? ((model as { values: unknown[] }).values)
          : null
      if (values === null) {
        ticked = new Set(all)
        return
      }
      const wanted = new Set(values.map((v) => Number(v)))
      ticked = new Set(all.filter((v) => wanted.has(v)))
    },
  }
}
