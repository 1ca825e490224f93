// Column filter panels made of check boxes, as grid filter components: the
// grid calls the exposed methods; a changed box asks it to filter again.
import { defineComponent, h, ref, type Component, type PropType } from 'vue'
import { ElCheckbox } from 'element-plus'
import type { IDoesFilterPassParams, IFilterParams } from 'ag-grid-community'
import {
  CHECKBOX_FILTERS,
  MARKET_FILTER,
  createCheckboxFilterState,
  type CheckboxFilterDefinition,
  type CheckboxFilterModel,
} from './checkboxFilters'

/** What the grid (and the tests) call on a check-box filter. */
export interface CheckboxFilterMethods {
  doesFilterPass(params: Pick<IDoesFilterPassParams, 'data'>): boolean
  isFilterActive(): boolean
  getModel(): CheckboxFilterModel | null
  setModel(model: unknown): void
}

function componentName(filterName: string): string {
  return filterName.replace(/(^|-)(\w)/g, (_, __, c: string) => c.toUpperCase())
}

export function defineCheckboxFilter(definition: CheckboxFilterDefinition): Component {
  return defineComponent({
    name: componentName(definition.name),
    props: { params: { type: Object as PropType<IFilterParams>, default: undefined } },
    setup(props, { expose }) {
      const state = createCheckboxFilterState(definition)
      // The state is plain; this counter makes the boxes follow it.
      const revision = ref(0)

      function onToggle(value: number, on: boolean): void {
        state.setTicked(value, on)
        revision.value++
        props.params?.filterChangedCallback()
      }

      const methods: CheckboxFilterMethods = {
        doesFilterPass: (params) => state.doesFilterPass(params.data),
        isFilterActive: () => state.isFilterActive(),
        getModel: () => state.getModel(),
        setModel(model) {
          state.setModel(model)
          revision.value++
        },
      }
      expose(methods)

      return () => {
        void revision.value
        return h(
          'div',
          { class: ['checkbox-filter', definition.name], style: { minWidth: `${definition.minWidth}px` } },
          definition.options.map((o) =>
            h(
              ElCheckbox,
              {
                key: o.value,
                class: 'checkbox-filter__box',
                size: 'small',
                modelValue: state.isTicked(o.value),
                'onUpdate:modelValue': (checked: unknown) => onToggle(o.value, checked === true),
              },
              () => o.label,
            ),
          ),
        )
      }
    },
  })
}

/** The market column's filter: "深A" and "沪A". */
export const MarketFilter = defineCheckboxFilter(MARKET_FILTER)

/** Every check-box filter under the name columns give as `filter`. */
export const checkboxFilterComponents: Readonly<Record<string, Component>> = Object.fromEntries(
  CHECKBOX_FILTERS.map((d) => [d.name, d === MARKET_FILTER ? MarketFilter : defineCheckboxFilter(d)]),
)
