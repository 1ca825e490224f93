// The set-up the algorithm-trading and T0 screen tests share: a trading
// server answering the screen's requests, stand-ins for the grid, the detail
// lists and the bulk import, and the screen mounted kept-alive.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { vi } from 'vitest'
import { defineComponent, h, KeepAlive, shallowRef, watch, type Component, type PropType } from 'vue'
import { useFundStore } from '../../src/stores/fund'
import { useSettingStore } from '../../src/stores/setting'
import { l1Of, setUpTrading, tearDownTrading, type TradeServer } from '../trade/tradeSupport'

export type Row = Record<string, unknown>

// The grid is tested with the grid: here it shows the rows it was given and
// the transactions it took since (new rows on top, the rest by cluster and
// id), which of them may be selected, and passes clicks, double-clicks and
// selections on.
export const GridStub = defineComponent({
  props: {
    id: String,
    colDefs: Array as PropType<Row[]>,
    data: { type: Array as PropType<Row[]>, default: () => [] },
    isRowSelectable: Function as PropType<(node: { data?: Row }) => boolean>,
    onRowDoubleClick: Function as PropType<(row: Row) => void>,
  },
  emits: ['selectionChanged', 'rowClicked'],
  setup(props, { emit, expose }) {
    const shown = shallowRef<Row[]>([])
    watch(() => props.data, (rows) => (shown.value = [...rows]), { immediate: true })
    const key = (r: Row) => `${r._cluster}:${r.id}`
    expose({
      api: { redrawRows: () => {} },
      applyUpdate(tx: { add?: Row[]; update?: Row[]; remove?: Row[] }) {
        const updated = new Map((tx.update ?? []).map((r) => [key(r), r]))
        const removed = new Set((tx.remove ?? []).map(key))
        const kept = shown.value.filter((r) => !removed.has(key(r))).map((r) => updated.get(key(r)) ?? r)
        shown.value = [...(tx.add ?? []), ...kept]
      },
      refreshTable: () => {},
      clearSelection: () => {},
      getExportColumns: () => [],
      getExportData: () => [],
      openColumnsSettings: () => {},
    })
    return () =>
      h(
        'div',
        { class: 'grid-stub', 'data-id': props.id },
        shown.value.map((r) =>
          h(
            'div',
            {
              class: ['grid-stub__row', { 'is-selectable': props.isRowSelectable?.({ data: r }) }],
              onClick: () => {
                r.isClicked = !r.isClicked
                emit('rowClicked', r, r.isClicked)
              },
              onDblclick: () => props.onRowDoubleClick?.(r),
              onContextmenu: () => emit('selectionChanged', [r.id], [r]),
            },
            `${r._cluster}:${r.algoOrderId}`,
          ),
        ),
      )
  },
})

const listStub = (name: string) =>
  defineComponent({
    name,
    props: { id: String, tableName: String, channel: Number, options: Object, active: Boolean },
    setup: (props) => () => h('div', { class: 'detail-stub', 'data-id': props.id, 'data-active': String(props.active) }),
  })

export const ImportStub = defineComponent({
  name: 'ImportFile',
  props: { modelValue: Boolean, algoList: Array, defaultRowData: Object, exampleData: Array },
  setup: () => () => h('div', { class: 'import-stub' }),
})

export const pufa = { code: '600000', name: '浦发银行', market: 1, priceTick: 100, preClose: 101200, maxPrice: 111300, minPrice: 91100, status: 0 }

let wrapper: VueWrapper | null = null

/** Two clusters with funds, answering everything but the algorithm list (201), which each test file gives. */
export async function setUpAlgoScreen(): Promise<TradeServer> {
  const { server } = await setUpTrading([1, 2])
  server.answers['202'] = () => ({})
  server.answers['204'] = () => ({})
  server.answers['20'] = () => ({ result: true })
  server.answers['07'] = () => ({})
  server.answers['08'] = () => ({ stocks: [l1Of('600000', 1, { bid: 10.1, ask: 10.12, last: 10.11 })] })
  useSettingStore().setSetting('singleTradeAck', false)
  useFundStore().clusterFunds = { 1: { buyingPower: 500000 }, 2: { buyingPower: 300000 } }
  return server
}

export async function tearDownAlgoScreen(): Promise<void> {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.restoreAllMocks()
  await tearDownTrading()
}

export async function mountAlgoScreen(screen: Component): Promise<VueWrapper> {
  const Host = defineComponent({ setup: () => () => h(KeepAlive, null, [h(screen)]) })
  wrapper = mount(Host, {
    attachTo: document.body,
    global: {
      stubs: { GridView: GridStub, OrderList: listStub('OrderList'), DealList: listStub('DealList'), ImportFile: ImportStub },
    },
  })
  await flushPromises()
  return wrapper
}
