// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { GridApi } from 'ag-grid-community'
import GridView from '../../src/components/grid/GridView.vue'
import { createOrderColumns } from '../../src/components/grid/orderColumns'
import { dealListColumns } from '../../src/screens/queries/queryScreens'
import { createWindowedRows } from '../../src/components/grid/windowedRows'
import { createWindowedSelection } from '../../src/components/grid/windowedSelection'
import { installAutomationProbe, PROBE_GLOBAL, type AutomationProbe } from '../../src/core/automationProbe'
import type { LinkClient } from '../../src/core/linkClient'
import { installFakeNative, removeFakeNative } from '../core/fakeNative'
import { drawnList } from './drawnList'

type Row = Record<string, unknown>
const idOf = (r: Row) => String(r.id)
const order = (id: number, status: number, price = id * 100): Row => ({ id, _cluster: 1, status, price, entrustTime: 1700000000 + id })
const ids = (rows: Row[]) => rows.map((r) => r.id)

describe('windowed rows', () => {
  it('takes a batch in order: removals leave, changes keep their place, adds go on top in their order', () => {
    const rows = createWindowedRows<Row>(idOf)
    rows.setRows([order(3, 1), order(2, 1), order(1, 1)])
    rows.apply([{ remove: [order(2, 1)], update: [order(1, 4), order(9, 4)], add: [order(5, 1), order(4, 1)] }, { add: [order(6, 1)] }])
    expect(ids(rows.all())).toEqual([6, 5, 4, 3, 1])
    expect(rows.get('1')?.status).toBe(4)
    expect(rows.get('9')).toBeUndefined() // a change of a row the list lacks adds nothing
    expect(ids(rows.slice(1, 3))).toEqual([5, 4])
  })

  it('puts an added row older than the top by the default column in its place, not on top', () => {
    const rows = createWindowedRows<Row>(idOf, () => ({ colId: 'entrustTime', sort: 'desc' }))
    rows.setRows([order(30, 1), order(20, 1), order(10, 1)])
    // a replay after a reconnect: one newer, one between, one older than all, one tying the top
    rows.apply([{ add: [order(40, 1), order(25, 1)] }, { add: [order(5, 1), { ...order(41, 1), entrustTime: 1700000040 }] }])
    expect(ids(rows.all())).toEqual([41, 40, 30, 25, 20, 10, 5])
    rows.apply([{ add: [order(50, 1)] }])
    expect(ids(rows.slice(0, 3))).toEqual([50, 41, 40])
    // a batch as a stream brings it, oldest first, and two of one second: the first of the batch on top
    rows.apply([{ add: [order(60, 1), order(70, 1), { ...order(71, 1), entrustTime: 1700000070 }] }])
    expect(ids(rows.slice(0, 4))).toEqual([70, 71, 60, 50])
  })

  it('shows a sort other than the arrival order and a filter, made again after a batch', () => {
    const rows = createWindowedRows<Row>(idOf)
    rows.setRows([order(3, 1, 50), order(2, 4, 300), order(1, 1, 200)])
    rows.setView({ colId: 'price', sort: 'desc' }, false, (r) => r.status === 1)
    expect(ids(rows.shown())).toEqual([1, 3])
    rows.apply([{ add: [order(4, 1, 250)], update: [order(2, 1, 300)] }])
    expect(ids(rows.shown())).toEqual([2, 4, 1, 3])
    expect(rows.count()).toBe(4)
    rows.setView({ colId: 'entrustTime', sort: 'desc' }, true, null)
    expect(ids(rows.shown())).toEqual([4, 3, 2, 1])
  })

  it('orders batches of many ties by the default column alike, whether a batch comes oldest first, replayed or mixed', () => {
    let seed = 7
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648
    for (const mode of ['oldest first', 'replayed', 'mixed']) {
      const rows = createWindowedRows<Row>(idOf, () => ({ colId: 'entrustTime', sort: 'desc' }))
      const all: { row: Row; batch: number; at: number }[] = []
      let id = 0
      let time = 1700000000
      for (let batch = 0; batch < 30; batch++) {
        const add: Row[] = []
        // a replay after a reconnect starts back among rows the list has
        if (mode === 'replayed' && batch % 3 === 2) time -= 20
        for (let k = 0; k < 40; k++) {
          time += next() < 0.6 ? 0 : 1
          add.push({ ...order(++id, 1), entrustTime: time })
        }
        // a mixed batch also brings rows older than the list's top
        if (mode === 'mixed') add.sort(() => next() - 0.5)
        add.forEach((row, at) => all.push({ row, batch, at }))
        rows.apply([{ add }])
      }
      // newest first; of one second the later batch, then the first of its batch, on top
      const expected = all
        .sort((a, b) => (b.row.entrustTime as number) - (a.row.entrustTime as number) || b.batch - a.batch || a.at - b.at)
        .map((e) => e.row.id)
      expect(ids(rows.all()), mode).toEqual(expected)
    }
  })
})

describe('windowed rows: a sort or filter kept up to date by a batch', () => {
  // a small fixed-seed generator, so that a failure repeats
  function random(seed: number) {
    return () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648)
  }

  it.each([
    ['price, descending', { colId: 'price', sort: 'desc' as const }, false, null],
    ['price, ascending, only status 1', { colId: 'price', sort: 'asc' as const }, false, (r: Row) => r.status === 1],
    ['arrival order, only status 1', { colId: 'entrustTime', sort: 'desc' as const }, true, (r: Row) => r.status === 1],
  ])('shows what the list made afresh shows, batch after batch: %s', (_name, sort, natural, keep) => {
    const next = random(7)
    const arrival = () => ({ colId: 'entrustTime', sort: 'desc' as const })
    const rows = createWindowedRows<Row>(idOf, arrival)
    // prices of few values, so that ties fall to the arrival order
    const row = (id: number) => ({ ...order(id, 1 + Math.floor(next() * 3), Math.floor(next() * 5) * 100), entrustTime: 1700000000 + id })
    rows.setRows(Array.from({ length: 60 }, (_, i) => row(200 - i)))
    rows.setView(sort, natural, keep)
    rows.shown()
    let fresh = 1000
    for (let batch = 0; batch < 40; batch++) {
      const have = rows.all()
      const pick = () => have[Math.floor(next() * have.length)]!
      const tx = {
        remove: next() < 0.3 ? [pick()] : [],
        update: Array.from({ length: 3 }, () => ({ ...pick(), status: 1 + Math.floor(next() * 3), price: Math.floor(next() * 5) * 100 })),
        // new orders, a late one now and then, and one already listed
        add: [row(fresh++), ...(next() < 0.3 ? [row(100 + batch)] : []), ...(next() < 0.2 ? [{ ...pick(), price: 700 }] : [])],
      }
      rows.apply([tx])
      const again = createWindowedRows<Row>(idOf, arrival)
      again.setRows(rows.all())
      again.setView(sort, natural, keep)
      expect(ids(rows.shown()), `batch ${batch}`).toEqual(ids(again.shown()))
      expect(rows.count()).toBe(again.count())
    }
  })

  it('takes a batch without going over the rows it does not touch, and says when nothing shown moved', () => {
    let tested = 0
    const keep = (r: Row) => (tested++, r.status !== 5)
    const rows = createWindowedRows<Row>(idOf)
    rows.setRows(Array.from({ length: 5000 }, (_, i) => order(5000 - i, 1, (i % 50) * 10)))
    rows.setView({ colId: 'price', sort: 'desc' }, false, keep)
    rows.shown()
    tested = 0
    // a change that keeps the price keeps the row's place: nothing to draw but it
    expect(rows.apply([{ update: [order(17, 2, 330)] }])).toBe(false)
    // a new order, and one the filter now leaves out
    expect(rows.apply([{ add: [order(9000, 1, 490)], update: [order(18, 5, 320)] }])).toBe(true)
    expect(tested).toBeLessThan(10)
    expect(ids(rows.slice(0, 2))).toEqual([9000, 4951])
    expect(rows.count()).toBe(5000)
    expect(rows.get('17')?.status).toBe(2)
    // batches that move hundreds (copied once) and thousands (made again whole), in the same order
    for (const [from, count] of [[20000, 300], [10000, 3000]]) {
      rows.apply([{ add: Array.from({ length: count! }, (_, i) => order(from! + i, 1, (i % 7) * 100)), update: [order(from! / 1000, 5)] }])
      const again = createWindowedRows<Row>(idOf)
      again.setRows(rows.all())
      again.setView({ colId: 'price', sort: 'desc' }, false, keep)
      expect(ids(rows.shown())).toEqual(ids(again.shown()))
    }
  })
})

describe('windowed rows: a list set whole', () => {
  // an id function that counts its calls: keying a row asks its id
  function counted() {
    const calls = { n: 0 }
    return { calls, idOf: (r: Row) => ((calls.n += 1), String(r.id)) }
  }
  const list = (count: number) => Array.from({ length: count }, (_, i) => order(count - i, 4))
  const settled = () => new Promise((resolve) => setTimeout(resolve, 50))

  it('shows its count and first rows before any row is keyed, and is keyed after, off the way', async () => {
    const { calls, idOf: counting } = counted()
    const rows = createWindowedRows<Row>(counting)
    rows.setRows(list(5000))
    expect(rows.count()).toBe(5000)
    expect(ids(rows.slice(0, 3))).toEqual([5000, 4999, 4998])
    expect(calls.n).toBe(0)
    await vi.waitFor(() => expect(calls.n).toBe(5000))
    await settled()
    expect(calls.n).toBe(5000) // keyed once, not again
    expect(rows.get('1')?.id).toBe(1)
  })

  it.each([
    ['a batch', (rows: ReturnType<typeof createWindowedRows<Row>>) => rows.apply([{ add: [order(5001, 4)], remove: [order(2, 4)] }]), 5000, [5001, 5000]],
    ['a sort', (rows: ReturnType<typeof createWindowedRows<Row>>) => rows.setView({ colId: 'price', sort: 'asc' }, false, null), 5000, [1, 2]],
    ['a filter', (rows: ReturnType<typeof createWindowedRows<Row>>) => rows.setView(null, true, (r) => Number(r.id) % 2 === 0), 2500, [5000, 4998]],
  ])('keys the rest at once when %s comes before the last slice', (_name, change, count, top) => {
    const rows = createWindowedRows<Row>(idOf)
    rows.setRows(list(5000))
    change(rows)
    expect(rows.count()).toBe(count)
    expect(ids(rows.slice(0, 2))).toEqual(top)
    expect(rows.get('3')?.id).toBe(3)
  })

  it('tells when an id given twice makes the list shorter than it was given', async () => {
    const shrunk = vi.fn()
    const rows = createWindowedRows<Row>(idOf, () => null, shrunk)
    rows.setRows([order(3, 4), order(2, 4), { ...order(3, 4), status: 5 }, order(1, 4)])
    expect(rows.count()).toBe(4)
    await vi.waitFor(() => expect(shrunk).toHaveBeenCalledTimes(1))
    // the first place, the last row, as when keyed at once
    expect(rows.count()).toBe(3)
    expect(rows.slice(0, 3).map((r) => [r.id, r.status])).toEqual([[3, 5], [2, 4], [1, 4]])
  })
})

describe('windowed selection', () => {
  // status 1 (filled) cannot be selected
  const canSelect = (r: Row) => r.status !== 1
  function listOf(count: number) {
    const rows = createWindowedRows<Row>(idOf)
    rows.setRows(Array.from({ length: count }, (_, i) => order(count - i, i % 3 === 0 ? 1 : 4)))
    const selection = createWindowedSelection<Row>(rows, idOf, canSelect)
    selection.recount()
    return { rows, selection }
  }
  const chosen = (selection: { rows(): Row[] }) => ids(selection.rows()).sort((a, b) => Number(a) - Number(b))

  it('selects every selectable row of the list with the box, and clears them again', () => {
    const { rows, selection } = listOf(1000)
    expect(selection.state()).toBe(false)
    selection.toggle()
    expect(selection.rows()).toHaveLength(rows.all().filter(canSelect).length)
    expect(selection.has('2')).toBe(true) // the oldest selectable, far from any view
    expect(selection.state()).toBe(true)
    expect(selection.set('3', false)).toBe(true)
    expect(selection.state()).toBeNull()
    selection.toggle()
    expect(selection.state()).toBe(true)
    selection.toggle()
    expect(selection.rows()).toEqual([])
    expect(selection.set('1000', true)).toBe(false) // filled: no box
  })

  it('counts a new list with nothing ticked after it shows, and a batch meanwhile counts right', async () => {
    const rows = createWindowedRows<Row>(idOf)
    // 3000 rows, every third filled; status 1 cannot be selected
    rows.setRows(Array.from({ length: 3000 }, (_, i) => order(3000 - i, i % 3 === 0 ? 1 : 4)))
    const asked = { n: 0 }
    const selection = createWindowedSelection<Row>(rows, idOf, (r) => ((asked.n += 1), canSelect(r)))
    selection.retain()
    // the box is clear and enabled without counting the list
    expect(selection.state()).toBe(false)
    expect(selection.anySelectable()).toBe(true)
    expect(asked.n).toBeLessThan(3000)
    // a batch before the count is done: one counted row leaves, one uncounted is filled, one comes
    const tx = { remove: [order(2999, 4)], update: [order(5, 1)], add: [order(3001, 4)] }
    rows.apply([tx])
    selection.take([tx])
    selection.toggle()
    const expected = rows.all().filter(canSelect).map((r) => r.id)
    expect(ids(selection.rows()).sort()).toEqual(expected.sort())
    expect(selection.has('5')).toBe(false)
    expect(selection.has('3001')).toBe(true)
    expect(selection.state()).toBe(true)
  })

  it('counts a new list in slices after it shows, and the box then needs no count', async () => {
    const rows = createWindowedRows<Row>(idOf)
    rows.setRows(Array.from({ length: 3000 }, (_, i) => order(3000 - i, 4)))
    const asked = { n: 0 }
    const selection = createWindowedSelection<Row>(rows, idOf, (r) => ((asked.n += 1), canSelect(r)))
    selection.recount()
    expect(asked.n).toBe(0)
    await vi.waitFor(() => expect(asked.n).toBe(3000))
    expect(selection.set('1', true)).toBe(true)
    expect(selection.state()).toBeNull()
    expect(asked.n).toBe(3000)
  })

  it.each([
    ['a removed row leaves', { remove: [order(5, 4)] }, [8]],
    ['a row turned unselectable leaves', { update: [order(8, 1)] }, [5]],
    ['a row removed and added again in one flush leaves', { remove: [order(5, 4)], add: [order(5, 4)] }, [8]],
  ])('keeps the selection across a batch: %s', (_name, tx, left) => {
    const { rows, selection } = listOf(9)
    selection.set('5', true)
    selection.set('8', true)
    rows.apply([tx])
    expect(selection.take([tx])).toBe(true)
    expect(chosen(selection)).toEqual(left)
  })

  it('keeps it across a sort and a new list, and counts the shown rows under a filter', () => {
    const { rows, selection } = listOf(9)
    selection.set('8', true)
    selection.set('2', true)
    rows.setView({ colId: 'price', sort: 'asc' }, false, null)
    expect(chosen(selection)).toEqual([2, 8])
    // only the shown rows count for the box, and only those are ticked by it
    rows.setView(null, true, (r) => Number(r.id) > 5)
    selection.noteSelection()
    expect(selection.state()).toBeNull() // shown: 9 and 6 filled, 8 ticked, 7 not
    selection.toggle()
    expect(chosen(selection)).toEqual([2, 7, 8])
    expect(selection.state()).toBe(true)
    selection.toggle()
    expect(chosen(selection)).toEqual([2])
    // a new list keeps what is still in it and selectable
    rows.setRows([order(2, 1), order(3, 4)])
    expect(selection.retain()).toBe(true)
    expect(chosen(selection)).toEqual([])
  })

  it('shows the box of a filtered list after a batch without going over its rows while nothing is ticked', () => {
    const { rows, selection } = listOf(5000)
    rows.setView(null, true, (r) => r.status !== 5)
    let walked = 0
    const shownIds = rows.shownIds
    rows.shownIds = () => {
      const all = shownIds()
      return { *[Symbol.iterator]() { for (const id of all) yield (walked++, id) } } as unknown as readonly string[]
    }
    const batch = [{ add: [order(6000, 4)], update: [order(10, 5)] }]
    rows.apply(batch)
    selection.take(batch)
    walked = 0
    expect(selection.state()).toBe(false)
    expect(selection.anySelectable()).toBe(true)
    expect(walked).toBeLessThan(5)
    // one ticked: the box counts the shown rows
    selection.set('6000', true)
    expect(selection.state()).toBeNull()
  })
})

describe('grid-view: windowed', () => {
  let wrapper: VueWrapper | null = null
  beforeEach(() => {
    installFakeNative()
    setActivePinia(createPinia())
  })
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    removeFakeNative()
  })

  it("draws the page's rows, takes a batch, and filters by the check-box model", async () => {
    const colDefs = createOrderColumns(['algoOrderId', 'basketOrderId'])
    const data = Array.from({ length: 250 }, (_, i) => order(250 - i, i % 2 === 0 ? 1 : 4))
    wrapper = mount(GridView, { attachTo: document.body, props: { id: 'w', colDefs, data, windowed: true } })
    await flushPromises()
    const vm = wrapper.vm as unknown as { api: GridApi<Row>; applyUpdate(tx: Record<string, Row[]>, async?: boolean): void; getAllRowData(): Row[]; getExportData(): Row[] }
    const view = drawnList(() => vm.getAllRowData())
    await vi.waitFor(() => expect(view.count()).toBe(250))
    await vi.waitFor(() => expect(view.at(0)?.data?.id).toBe(250))
    vm.applyUpdate({ add: [order(251, 1)], update: [order(250, 5)] }, false)
    await vi.waitFor(() => expect(view.at(0)?.data?.id).toBe(251))
    await vi.waitFor(() => expect(view.count()).toBe(251))
    await vi.waitFor(() => expect(view.at(1)?.data?.status).toBe(5))
    vm.api.setFilterModel({ status: { values: [4] } })
    await vi.waitFor(() => expect(view.at(0)?.data?.id).toBe(249))
    expect(view.count()).toBe(125)
    expect(vm.getExportData()).toHaveLength(125)
    expect(vm.getAllRowData()).toHaveLength(251)
    // under the filter: a change that keeps its row in place is drawn where it is; one the filter leaves out goes
    vm.applyUpdate({ update: [{ ...order(249, 4), price: 7 }] }, false)
    await vi.waitFor(() => expect(view.at(0)?.data?.price).toBe(7))
    vm.applyUpdate({ update: [order(247, 5)] }, false)
    await vi.waitFor(() => expect(view.count()).toBe(124))
    expect(view.at(1)?.data?.id).toBe(245)
  })

  it('selects rows never drawn with the header box, keeps the selection across ticks, a batch and a sort, and shows it to the probe', async () => {
    const target: Record<string, unknown> = {}
    installAutomationProbe({} as LinkClient, target, true)
    const colDefs = createOrderColumns(['algoOrderId', 'basketOrderId'])
    // 250 rows, newest first; status 1 (filled) cannot be selected
    const data = Array.from({ length: 250 }, (_, i) => order(250 - i, i % 3 === 0 ? 1 : 4))
    const isRowSelectable = (node: { data?: Row }) => node.data?.status !== 1
    wrapper = mount(GridView, { attachTo: document.body, props: { id: 'w', colDefs, data, windowed: true, isRowSelectable } })
    await flushPromises()
    const vm = wrapper.vm as unknown as { api: GridApi<Row>; applyUpdate(tx: Record<string, Row[]>, async?: boolean): void; clearSelection(): void; getAllRowData(): Row[] }
    const view = drawnList(() => vm.getAllRowData())
    await vi.waitFor(() => expect(view.at(1)?.data?.id).toBe(249))
    const input = () => document.querySelector('.ag-header-select-all input') as HTMLInputElement
    const box = () => (input().checked ? 'all' : input().indeterminate ? 'some' : 'none')
    const selected = () => ids((wrapper!.emitted('selectionChanged')!.at(-1) as [unknown[], Row[]])[1])
    const nodeAt = (index: number) => view.at(index)!

    input().click()
    await vi.waitFor(() => expect(box()).toBe('all'))
    expect(selected()).toHaveLength(166) // 84 of the 250 are filled
    expect(selected()).toContain(2) // the oldest selectable, never drawn
    await vi.waitFor(() => expect(nodeAt(1).isSelected()).toBe(true))

    // a row's own box clears it
    ;(document.querySelector('.ag-row[row-index="1"] .ag-checkbox-input-wrapper') as HTMLElement).click()
    await vi.waitFor(() => expect(selected()).not.toContain(249))
    expect(box()).toBe('some')

    // a batch: a selected row out of view leaves, one is filled, a new order comes on top unticked
    vm.applyUpdate({ remove: [order(2, 4)], update: [order(5, 1)], add: [order(251, 4)] }, false)
    await vi.waitFor(() => expect(selected()).toHaveLength(163))
    expect(selected()).not.toContain(2)
    expect(selected()).not.toContain(5)
    await vi.waitFor(() => expect(nodeAt(0).data?.id).toBe(251))

    // changes alone keep their places: the drawn row shows its new state, still ticked
    vm.applyUpdate({ update: [order(248, 2)] }, false)
    await vi.waitFor(() => expect(nodeAt(3).data?.status).toBe(2))
    expect(nodeAt(3).data?.id).toBe(248)
    expect(nodeAt(3).isSelected()).toBe(true)

    // a sort by price, lowest first: 3 comes into view ticked (1 is filled, 2 gone)
    vm.api.applyColumnState({ state: [{ colId: 'price', sort: 'asc' }], defaultState: { sort: null } })
    await vi.waitFor(() => expect(nodeAt(1).data?.id).toBe(3))
    await vi.waitFor(() => expect(nodeAt(1).isSelected()).toBe(true))
    expect(nodeAt(0).isSelected()).toBe(false)

    // what the probe reads goes through the page's rows, drawn or not
    const probeGrid = (target[PROBE_GLOBAL] as AutomationProbe).grid('w') as GridApi<Row>
    expect(probeGrid.getRowNode('1:200')?.data?.id).toBe(200)
    let count = 0
    probeGrid.forEachNode(() => (count += 1))
    expect(count).toBe(250)
    expect(probeGrid.getSelectedRows()).toHaveLength(163)

    vm.clearSelection()
    await vi.waitFor(() => expect(selected()).toEqual([]))
    await vi.waitFor(() => expect(nodeAt(1).isSelected()).toBe(false))
    expect(box()).toBe('none')
  })

  it('keeps the ticks of rows still in a reloaded list, shown first as its head and then whole', async () => {
    const colDefs = createOrderColumns(['algoOrderId', 'basketOrderId'])
    const list = (count: number) => Array.from({ length: count }, (_, i) => order(count - i, 4))
    const isRowSelectable = (node: { data?: Row }) => node.data?.status !== 1
    wrapper = mount(GridView, { attachTo: document.body, props: { id: 'w', colDefs, data: list(300), windowed: true, isRowSelectable } })
    await flushPromises()
    const vm = wrapper.vm as unknown as { api: GridApi<Row>; clearRows(): void; getAllRowData(): Row[] }
    const view = drawnList(() => vm.getAllRowData())
    await vi.waitFor(() => expect(view.count()).toBe(300))
    ;(document.querySelector('.ag-row[row-index="1"] .ag-checkbox-input-wrapper') as HTMLElement).click()
    const selected = () => ids((wrapper!.emitted('selectionChanged')!.at(-1) as [unknown[], Row[]])[1])
    await vi.waitFor(() => expect(selected()).toEqual([299]))
    // a reload as a record list makes it: the head, then the list emptied ahead of the whole one
    await wrapper.setProps({ data: list(301).slice(0, 50) })
    vm.clearRows()
    await wrapper.setProps({ data: list(301) })
    await vi.waitFor(() => expect(view.count()).toBe(301))
    await vi.waitFor(() => expect(view.at(2)?.isSelected()).toBe(true))
    expect(view.at(2)?.data?.id).toBe(299)
    expect(selected()).toEqual([299])
  })

  it('keeps a deal list newest deal first by 成交时间, a late deal in its place, and filters and exports it', async () => {
    const deal = (id: number, market: number, at = id): Row => ({ id, _cluster: 1, market, dealTime: 1700000000 + at })
    const data = Array.from({ length: 250 }, (_, i) => deal(250 - i, i % 2))
    wrapper = mount(GridView, { attachTo: document.body, props: { id: 'd', colDefs: dealListColumns(), data, windowed: true, selectable: false } })
    await flushPromises()
    const vm = wrapper.vm as unknown as { api: GridApi<Row>; applyUpdate(tx: Record<string, Row[]>, async?: boolean): void; getAllRowData(): Row[]; getExportData(): Row[] }
    const view = drawnList(() => vm.getAllRowData())
    await vi.waitFor(() => expect(view.at(0)?.data?.id).toBe(250))
    // a deal replayed after a reconnect, older than the top, and a new one
    vm.applyUpdate({ add: [deal(251, 0), deal(900, 1, 100)] }, false)
    await vi.waitFor(() => expect(view.at(0)?.data?.id).toBe(251))
    await vi.waitFor(() => expect(view.count()).toBe(252))
    const at = ids(vm.getAllRowData())
    expect(at.slice(at.indexOf(101), at.indexOf(101) + 3)).toEqual([101, 900, 100])
    vm.api.setFilterModel({ market: { values: [1] } })
    await vi.waitFor(() => expect(view.count()).toBe(126))
    expect(vm.getExportData()).toHaveLength(126)
  })
})
