// Stand-ins for the grid host, the list header and the statistics dialog:
// the grid keeps its rows as a real one would (data, then transactions) and
// records what the lists ask of it; the grid itself is tested with the grid.
import { defineComponent, h, KeepAlive, ref, type Component, type PropType } from 'vue'

type Row = Record<string, unknown>
const keyOf = (r: Row) => `${String(r._cluster ?? '')}:${String(r.id ?? `${String(r.code)}.${String(r.market)}`)}`

export const gridCalls: string[] = []

export const GridStub = defineComponent({
  name: 'GridView',
  props: {
    id: String,
    colDefs: { type: Array as PropType<Row[]>, default: () => [] },
    data: { type: Array as PropType<Row[]>, default: () => [] },
    windowed: Boolean,
    selectable: { type: Boolean, default: true },
    isRowSelectable: Function as PropType<(node: { data: Row }) => boolean>,
    showMenu: { type: Boolean, default: true },
    onRowDoubleClick: Function as PropType<(row: Row) => void>,
    tableHeight: String,
    loading: Boolean,
    getRowStyle: Function,
  },
  emits: ['selectionChanged', 'menuSelect'],
  setup(props, { expose }) {
    let rows: Row[] = []
    let source: Row[] | null = null
    // Transactions redraw the stub as they would the grid.
    const version = ref(0)
    const current = () => {
      if (source !== props.data) {
        source = props.data
        rows = [...props.data]
      }
      return rows
    }
    expose({
      api: { onFilterChanged: () => gridCalls.push('filter') },
      applyUpdate(tx: { add?: Row[]; update?: Row[]; remove?: Row[] }) {
        gridCalls.push(`update +${tx.add?.length ?? 0} ~${tx.update?.length ?? 0} -${tx.remove?.length ?? 0}`)
        const gone = new Set((tx.remove ?? []).map(keyOf))
        const changed = new Map((tx.update ?? []).map((r) => [keyOf(r), r]))
        rows = [...(tx.add ?? []), ...current().filter((r) => !gone.has(keyOf(r))).map((r) => changed.get(keyOf(r)) ?? r)]
        version.value += 1
      },
      refreshTable: (colId?: string) => gridCalls.push(`refresh ${colId ?? ''}`),
      clearSelection: () => gridCalls.push('clear'),
      getAllRowData: () => current(),
      getExportColumns: () => props.colDefs,
      getExportData: () => {
        gridCalls.push(`export ${current().length}`)
        return current()
      },
      openColumnsSettings: () => gridCalls.push('columns'),
    })
    return () => h('div', { class: 'grid-stub', 'data-id': props.id, 'data-version': version.value }, current().map((r) => h('div', { class: 'grid-stub__row' }, keyOf(r))))
  },
})

export const HeadStub = defineComponent({
  name: 'ListHead',
  props: {
    title: String,
    tableName: String,
    cancelable: { type: Boolean, default: true },
    cancelDisable: { type: Boolean, default: true },
    mendOrder: Boolean,
    searchPlaceholder: String,
  },
  emits: ['search', 'refresh', 'static', 'export', 'cancelOrder', 'columnSetting', 'suppleOrder'],
  setup: () => () => h('div', { class: 'head-stub' }),
})

export const StatisticsStub = defineComponent({
  name: 'StatisticsDialog',
  props: { shown: Boolean, rows: { type: Array, default: () => [] } },
  setup: () => () => h('div'),
})

export const stubs = { GridView: GridStub, ListHead: HeadStub, StatisticsDialog: StatisticsStub }

const Elsewhere = defineComponent({ name: 'Elsewhere', render: () => h('div', 'elsewhere') })

/** A kept-alive screen beside another one, switched by the prop `shown`. */
export function keptAlive(screen: Component) {
  return defineComponent({
    props: { shown: { type: Boolean, default: true } },
    setup: (props) => () => h(KeepAlive, null, [props.shown ? h(screen, { key: 'screen' }) : h(Elsewhere, { key: 'other' })]),
  })
}
