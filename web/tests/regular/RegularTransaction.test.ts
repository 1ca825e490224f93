// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { defineComponent, h, onMounted, ref } from 'vue'
import { createOrderColumns } from '../../src/components/grid/orderColumns'
import BatchOrderDialog from '../../src/screens/batch/BatchOrderDialog.vue'
import RegularTransaction from '../../src/screens/regular/RegularTransaction.vue'
import { linkClient } from '../../src/core/linkClient'
import type { FakeNative } from '../core/fakeNative'
import { FakeTradeStore } from '../core/fakeTradeStore'
import { keptAlive, stubs as gridStubs } from '../queries/stubs'
import { answerQueries, context } from '../queries/support'
import { setUpTrading, tearDownTrading } from '../trade/tradeSupport'

// The order entry and the lists are tested on their own; here they only show
// their settings, whether they were built again, and some state of their own.
const mounts: string[] = []
/** The props of every list built, by id: readable while the screen is put aside. */
const listSettings = new Map<string, { active: boolean }>()

const EntryStub = defineComponent({
  name: 'OrderEntry',
  emits: ['batch-order'],
  setup(_, { emit }) {
    const clicks = ref(0)
    onMounted(() => mounts.push('entry'))
    return () =>
      h('div', { class: 'entry-stub' }, [
        h('button', { class: 'entry-stub__count', onClick: () => (clicks.value += 1) }, String(clicks.value)),
        h('button', { class: 'entry-stub__batch', onClick: () => emit('batch-order') }, '批量下单'),
      ])
  },
})

const listProps = {
  id: String,
  tableName: String,
  channel: Number,
  status: Array,
  columns: Array,
  cancelable: { type: Boolean, default: true },
  selectable: { type: Boolean, default: true },
  doubleClick: { type: Boolean, default: true },
  active: Boolean,
}
const listStub = (name: string) =>
  defineComponent({
    name,
    props: listProps,
    setup(props) {
      listSettings.set(props.id!, props)
      onMounted(() => mounts.push(props.id!))
      return () => h('div', { class: 'list-stub', 'data-id': props.id, 'data-active': String(props.active) })
    },
  })
const OrderListStub = listStub('OrderList')
const DealListStub = listStub('DealList')
const PositionListStub = defineComponent({
  name: 'PositionList',
  props: { id: String, businessType: { type: [Number, Array], default: null } },
  setup: (props) => () => h('div', { class: 'positions-stub', 'data-id': props.id }),
})

const stubs = { OrderEntry: EntryStub, OrderList: OrderListStub, DealList: DealListStub, PositionList: PositionListStub }

let wrapper: VueWrapper | null = null
let fake: FakeNative

beforeEach(async () => {
  window.innerWidth = 1600
  mounts.length = 0
  listSettings.clear()
  ;({ fake } = await setUpTrading([1, 2]))
})

afterEach(async () => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  await tearDownTrading()
})

async function mountScreen() {
  wrapper = mount(keptAlive(RegularTransaction), { attachTo: document.body, global: { stubs } })
  await flushPromises()
  return wrapper
}

const lists = (w: VueWrapper) => w.findAll('.list-stub')
const activeIds = (w: VueWrapper) => lists(w).filter((l) => l.attributes('data-active') === 'true').map((l) => l.attributes('data-id'))
const tab = (w: VueWrapper, label: string) => w.findAll('.tab-strip [role="tab"]').find((t) => t.text() === label)!
const visibleLists = (w: VueWrapper) => lists(w).filter((l) => l.isVisible()).map((l) => l.attributes('data-id'))

describe('regular-transaction screen', () => {
  it('offers the four lists of the regular channel with their settings', async () => {
    const w = await mountScreen()
    expect(w.findAll('.tab-strip [role="tab"]').map((t) => t.text())).toEqual(['当日委托', '当日成交', '可撤委托', '当日废单'])
    const all = createOrderColumns().map((c) => c.field)
    const without = (left: string[]) => all.filter((f) => !left.includes(f!))
    const expected = [
      {
        kind: 'OrderList', id: 'regular-entrust', tableName: '普通交易-今日委托', status: [0, 1, 2, 3, 4, 5, 6], switches: true,
        columns: without(['algoOrderId', 'basketOrderId', 'dealPrice', 'dealQuantity', 'dealMoney', 'dealTime']),
      },
      {
        kind: 'DealList', id: 'regular-deal', tableName: '普通交易-今日成交', status: undefined, switches: true,
        columns: without([
          'algoOrderId', 'basketOrderId', 'status', 'priceType', 'price', 'quantity', 'totalDealMoney', 'totalDealQuantity',
          'leftQuantity', 'cancelQuantity', 'entrustTime', 'cancelTime', 'cancelXid', 'error', 'errorId',
        ]),
      },
      {
        kind: 'OrderList', id: 'regular-revocable', tableName: '普通交易-可撤委托', status: [0, 2, 4, 7], switches: true,
        columns: without(['algoOrderId', 'basketOrderId', 'dealQuantity', 'dealMoney', 'dealPrice', 'dealTime', 'error', 'errorId']),
      },
      {
        kind: 'OrderList', id: 'regular-abandon', tableName: '普通交易-今日废单', status: [6], switches: false,
        columns: without(['algoOrderId', 'basketOrderId', 'dealQuantity', 'dealMoney', 'dealPrice', 'dealTime']),
      },
    ]
    const found = [...w.findAllComponents(OrderListStub), ...w.findAllComponents(DealListStub)]
    for (const want of expected) {
      const list = found.find((l) => l.props('id') === want.id)!
      expect(list.vm.$options.name).toBe(want.kind)
      expect(list.props('tableName')).toBe(want.tableName)
      expect(list.props('channel')).toBe(1)
      expect(list.props('status')).toEqual(want.status)
      expect((list.props('columns') as { field: string }[]).map((c) => c.field)).toEqual(want.columns)
      if (want.kind === 'OrderList') {
        const { cancelable, selectable, doubleClick } = list.props()
        expect({ id: want.id, cancelable, selectable, doubleClick }).toEqual({
          id: want.id, cancelable: want.switches, selectable: want.switches, doubleClick: want.switches,
        })
      }
    }
    const positions = w.findComponent(PositionListStub)
    expect(positions.props()).toEqual({ id: 'storeList', businessType: null })
  })

  it('shows and activates only the chosen tab’s list, and none while the screen is put aside', async () => {
    const w = await mountScreen()
    expect(activeIds(w)).toEqual(['regular-entrust'])
    expect(visibleLists(w)).toEqual(['regular-entrust'])
    await tab(w, '可撤委托').trigger('click')
    expect(activeIds(w)).toEqual(['regular-revocable'])
    expect(visibleLists(w)).toEqual(['regular-revocable'])

    await w.setProps({ shown: false })
    await flushPromises()
    expect(w.text()).toBe('elsewhere')
    // Kept alive, the lists still exist but none is active.
    expect([...listSettings.values()].map((p) => p.active)).toEqual([false, false, false, false])

    await w.setProps({ shown: true })
    await flushPromises()
    expect(activeIds(w)).toEqual(['regular-revocable'])
    expect(mounts.filter((m) => m.startsWith('regular-'))).toHaveLength(4)
  })

  it('hides the positions until every funds detail table is closed again', async () => {
    const w = await mountScreen()
    const positions = () => w.find('.positions-stub')
    const details = w.findAll('.funds-head__detail')
    expect(details).toHaveLength(2)
    expect(positions().isVisible()).toBe(true)
    await details[0]!.trigger('click')
    expect(positions().isVisible()).toBe(false)
    await details[1]!.trigger('click')
    await details[0]!.trigger('click')
    expect(positions().isVisible()).toBe(false)
    await details[1]!.trigger('click')
    expect(positions().isVisible()).toBe(true)
  })

  it('expanding covers the screen with the funds and positions; collapsing brings the rest back as it was', async () => {
    const w = await mountScreen()
    await w.find('.entry-stub__count').trigger('click')
    await w.find('.entry-stub__count').trigger('click')
    await tab(w, '当日成交').trigger('click')
    const built = [...mounts]

    await w.find('.funds-head__expand').trigger('click')
    expect(w.find('.regular-transaction').classes()).toContain('is-expanded')
    expect(w.find('.entry-stub').isVisible()).toBe(false)
    expect(w.find('.tab-strip').isVisible()).toBe(false)
    expect(visibleLists(w)).toEqual([])
    expect(w.find('.funds-panel').isVisible()).toBe(true)
    expect(w.find('.positions-stub').isVisible()).toBe(true)

    await w.find('.funds-head__expand').trigger('click')
    expect(w.find('.regular-transaction').classes()).not.toContain('is-expanded')
    expect(w.find('.entry-stub').isVisible()).toBe(true)
    expect(w.find('.entry-stub__count').text()).toBe('2')
    expect(visibleLists(w)).toEqual(['regular-deal'])
    expect(activeIds(w)).toEqual(['regular-deal'])
    expect(mounts).toEqual(built)
  })

  it('opens the batch-order dialog on the order area’s request and keeps it after closing', async () => {
    const w = await mountScreen()
    const dialog = w.findComponent(BatchOrderDialog)
    expect(dialog.props('modelValue')).toBe(false)
    await w.find('.entry-stub__batch').trigger('click')
    await flushPromises()
    expect(dialog.props('modelValue')).toBe(true)
    expect(document.querySelector('.batch-order-dialog')?.textContent).toContain('批量下单')
    ;(document.querySelector('.batch-order-dialog__cancel') as HTMLElement).click()
    await flushPromises()
    expect(dialog.props('modelValue')).toBe(false)
    expect(w.findComponent(BatchOrderDialog).vm.$.uid).toBe(dialog.vm.$.uid)
  })
})

describe('regular-transaction screen with its real parts', () => {
  it('loads only the chosen list from the cache and hears the cancel pushes', async () => {
    answerQueries(fake, new FakeTradeStore(fake))
    linkClient.cache.setContexts([context(1), context(2)])
    try {
      wrapper = mount(keptAlive(RegularTransaction), { attachTo: document.body, global: { stubs: gridStubs } })
      await flushPromises()
      // One query per logged-in account; the kinds asked are what counts.
      const queries = () => [...new Set(fake.callsOf('trade_query_records').map((a) => JSON.stringify([a.section, a.channel, a.status])))]
      expect(queries()).toEqual([JSON.stringify(['orders', 1, [0, 1, 2, 3, 4, 5, 6]])])
      expect(wrapper.find('.order-entry').isVisible()).toBe(true)
      await tab(wrapper, '当日成交').trigger('click')
      await flushPromises()
      expect(queries().slice(1)).toEqual([JSON.stringify(['deals', 1, [1, 2]])])

      linkClient.notify('122', [{ origXid: 'X-7' }])
      await flushPromises()
      expect(document.body.textContent).toContain('XID:X-7撤单失败')
    } finally {
      linkClient.cache.clearContexts()
    }
  })
})
