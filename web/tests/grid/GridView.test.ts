// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ColDef, ColumnState, GridApi } from 'ag-grid-community'
import Sortable from 'sortablejs'
import GridView from '../../src/components/grid/GridView.vue'
import { createOrderColumns } from '../../src/components/grid/orderColumns'
import { SELECTION_COLUMN_ID } from '../../src/components/grid/columnLayout'
import { withSteadyClasses } from '../../src/components/grid/gridSetup'
import type { ExportColumn } from '../../src/core/fileExport'
import { COLUMNS_SAVE_DELAY_MS, useColumnsStore } from '../../src/stores/columns'
import { installFakeNative, removeFakeNative, type FakeNative } from '../core/fakeNative'
import { drawnList, tallViewports } from './drawnList'

type Row = Record<string, unknown>

interface GridViewApi {
  api: GridApi<Row>
  clearSelection(): void
  getExportColumns(): ExportColumn[]
  getExportData(): Row[]
  getAllRowData(): Row[]
  refreshTable(colId?: string): void
  openColumnsSettings(): void
  applyUpdate(tx: { add?: Row[]; update?: Row[]; remove?: Row[] }, async?: boolean): void
  clearRows(): void
}

const GRID_ID = 'orders'
const colDefs = createOrderColumns(['algoOrderId', 'basketOrderId', 'totalDealQuantity', 'totalDealMoney'])
const FIELDS = colDefs.map((c) => c.field!)

let pinia: Pinia
let fake: FakeNative
let wrapper: VueWrapper | null = null

const rows = (): Row[] => [
  { id: 1, _cluster: 1, code: '600000', name: '浦发银行', side: 1, market: 1, status: 4, price: 123400, entrustTime: 1700000000, businessType: 1 },
  { id: 2, _cluster: 1, code: '000001', name: '平安银行', side: 2, market: 2, status: 1, price: 0, entrustTime: 1700000100, businessType: 5 },
  { id: 3, _cluster: 2, code: '600036', name: '招商银行', side: 1, market: 1, status: 7, price: 350000, entrustTime: 1700000050, businessType: 9 },
]

async function mountGrid(props: Record<string, unknown> = {}) {
  wrapper = mount(GridView, {
    attachTo: document.body,
    global: { plugins: [pinia] },
    props: { id: GRID_ID, colDefs, data: rows(), ...props },
  })
  await flushPromises()
  await vi.waitFor(() => expect((wrapper!.vm as unknown as GridViewApi).api).toBeTruthy())
  return { grid: wrapper.vm as unknown as GridViewApi, wrapper }
}

const shownColumns = (api: GridApi<Row>) => api.getAllDisplayedColumns().map((c) => c.getColId())
const ids = (list: Row[]) => list.map((r) => `${String(r._cluster)}:${String(r.id)}`)

function savedState(fields: string[], patch: Record<string, Partial<ColumnState>> = {}): ColumnState[] {
  return fields.map((colId) => ({ colId, hide: false, ...patch[colId] }))
}

beforeEach(() => {
  vi.useRealTimers()
  fake = installFakeNative()
  pinia = createPinia()
  setActivePinia(pinia)
})

// Tests reach the store through their own pinia, not the active one: every
// store action makes its pinia the active one, so a save timer an earlier test
// left behind would hand a later test the earlier store. A pending save is
// written before the test ends, into its own native.
afterEach(async () => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  await useColumnsStore(pinia).saveNow()
  removeFakeNative()
})

describe('grid-view: layout', () => {
  it('keeps a column\'s width as its least width while every column flexes', async () => {
    const defs = [
      { field: 'code', headerName: '证券代码', width: 150 },
      { field: 'name', headerName: '证券名称', width: 150, minWidth: 90 },
      { field: 'side', headerName: '方向' },
    ]
    const { grid } = await mountGrid({ id: 'widths', colDefs: defs })
    expect(['code', 'name'].map((id) => grid.api.getColumn(id)?.getMinWidth())).toEqual([150, 90])
    expect(grid.api.getColumn('side')?.getMinWidth()).toBeLessThan(150)  // no width: the grid's own least width
    expect(grid.api.getColumn('code')?.getColDef().flex).toBe(1)
  })

  it('discards a saved layout with one column fewer and stores the definitions\' layout', async () => {
    const store = useColumnsStore(pinia)
    store.loadColumns({ [GRID_ID]: savedState(FIELDS.slice(0, -1).reverse()) })
    const { grid } = await mountGrid()
    expect(shownColumns(grid.api)).toEqual([SELECTION_COLUMN_ID, ...FIELDS])
    const stored = store.getColumns(GRID_ID) as ColumnState[]
    expect(stored.filter((s) => s.colId !== SELECTION_COLUMN_ID).map((s) => s.colId)).toEqual(FIELDS)
    // Written to the key-value store with the next save.
    await vi.waitFor(() => expect(fake.kv.get('columns')).toBeTruthy(), { timeout: COLUMNS_SAVE_DELAY_MS + 1000 })
  })

  it('applies a fitting layout with its order and hidden columns, and builds the panel from it', async () => {
    const order = [...FIELDS.filter((f) => f !== 'xid')]
    order.splice(order.indexOf('price'), 0, 'xid')
    useColumnsStore(pinia).loadColumns({ [GRID_ID]: savedState([SELECTION_COLUMN_ID, ...order], { status: { hide: true } }) })
    const { grid, wrapper } = await mountGrid()
    const shown = shownColumns(grid.api)
    expect(shown).not.toContain('status')
    expect(shown.indexOf('xid')).toBe(shown.indexOf('price') - 1)
    const titles = wrapper.findAll('.column-panel__entry').map((e) => e.attributes('data-field'))
    expect(titles).toEqual(order.filter((f) => !['code', 'name', 'side'].includes(f)))
    const exported = grid.getExportColumns().map((c) => c.field)
    expect(exported).not.toContain('status')
    expect(exported.slice(0, 3)).toEqual(['code', 'name', 'side'])
  })

  it('takes the grid\'s own layout without storing it when none is saved', async () => {
    const { grid } = await mountGrid()
    expect(shownColumns(grid.api)).toEqual([SELECTION_COLUMN_ID, ...FIELDS])
    expect(useColumnsStore(pinia).getColumns(GRID_ID)).toBeUndefined()
  })

  it('hiding "XID" in the column panel removes it from the list, the export and the saved layout', async () => {
    const { grid, wrapper } = await mountGrid()
    grid.openColumnsSettings()
    await wrapper.vm.$nextTick()
    expect(wrapper.find('.column-panel').isVisible()).toBe(true)
    const xid = wrapper.find('.column-panel__entry[data-field="xid"]')
    expect(xid.find('.column-panel__title').text()).toBe('XID')
    await xid.find('.column-panel__switch').trigger('click')
    await flushPromises()
    expect(shownColumns(grid.api)).not.toContain('xid')
    expect(grid.getExportColumns().map((c) => c.field)).not.toContain('xid')
    const stored = useColumnsStore(pinia).getColumns(GRID_ID) as ColumnState[]
    expect(stored.find((s) => s.colId === 'xid')?.hide).toBe(true)
  })

  it('dragging a panel entry moves its grid column past the pinned ones and stores the layout', async () => {
    const { grid, wrapper } = await mountGrid()
    const list = wrapper.find('.column-panel__list').element as HTMLElement
    const sortable = Sortable.get(list)!
    expect(sortable.options).toMatchObject({ forceFallback: true, fallbackTolerance: 3, animation: 200, handle: '.column-panel__handle' })
    const before = wrapper.findAll('.column-panel__entry').map((e) => e.attributes('data-field'))
    const from = before.indexOf('xid')
    const item = list.children[from] as HTMLElement
    // What the drag library leaves behind: the element already moved to the top.
    list.insertBefore(item, list.firstChild)
    sortable.options.onEnd!({ item, from: list, to: list, oldIndex: from, newIndex: 0 } as unknown as Sortable.SortableEvent)
    await flushPromises()
    const after = wrapper.findAll('.column-panel__entry').map((e) => e.attributes('data-field'))
    expect(after).toEqual(['xid', ...before.filter((f) => f !== 'xid')])
    // Selection column and the three pinned columns come first.
    expect(shownColumns(grid.api).indexOf('xid')).toBe(4)
    expect(grid.getExportColumns().map((c) => c.field).slice(0, 4)).toEqual(['code', 'name', 'side', 'xid'])
    const stored = useColumnsStore(pinia).getColumns(GRID_ID) as ColumnState[]
    expect(stored.map((s) => s.colId).indexOf('xid')).toBe(4)
  })

  it('follows a layout changed in the store by another window', async () => {
    const { grid, wrapper } = await mountGrid()
    const reversed = [...FIELDS.filter((f) => !['code', 'name', 'side'].includes(f))].reverse()
    useColumnsStore(pinia).applyExternal({ [GRID_ID]: savedState(['code', 'name', 'side', ...reversed], { xid: { hide: true } }) })
    // the grid's column events may come in a later turn on a loaded machine
    await vi.waitFor(() => expect(shownColumns(grid.api).slice(4)).toEqual(reversed.filter((f) => f !== 'xid')))
    await vi.waitFor(() => expect(wrapper.findAll('.column-panel__entry').map((e) => e.attributes('data-field'))).toEqual(reversed))
  })
})

describe('grid-view: rows', () => {
  it('keys rows by cluster and id, so one id from two clusters makes two rows', async () => {
    const { grid } = await mountGrid({ data: [{ id: 5, _cluster: 1, code: 'a' }, { id: 5, _cluster: 2, code: 'b' }] })
    expect(grid.api.getRowNode('1:5')?.data?.code).toBe('a')
    expect(grid.api.getRowNode('2:5')?.data?.code).toBe('b')
  })

  it('hands a new list to the grid as the rows themselves, the last of several set in one run', async () => {
    const { grid, wrapper } = await mountGrid()
    const first = [{ id: 7, _cluster: 1, code: 'x' }]
    const last = [{ id: 8, _cluster: 2, code: 'y', nested: { n: 1 } }]
    await wrapper.setProps({ data: first })
    await wrapper.setProps({ data: last })
    await flushPromises()
    expect(ids(grid.getAllRowData())).toEqual(['2:8'])
    // not a copy: the grid's wrapper copies a list member by member
    expect(grid.api.getRowNode('2:8')!.data).toBe(last[0])
  })

  it('adds transaction rows at the top and applies updates and removals by key', async () => {
    const { grid } = await mountGrid()
    grid.applyUpdate(
      {
        add: [{ id: 9, _cluster: 1, code: '1' }, { id: 8, _cluster: 1, code: '2' }],
        update: [{ ...rows()[1], status: 5 }],
        remove: [rows()[2]!],
      },
      false,
    )
    const all = grid.getAllRowData()
    expect(ids(all)).toEqual(['1:9', '1:8', '1:1', '1:2'])
    expect(all[3]!.status).toBe(5)
  })

  it.each([false, true])('a changed row keeps its cells\' fixed classes in place (windowed: %s)', async (windowed) => {
    // every class taken off and put back is a restyle of the cell by the engine
    const { grid } = await mountGrid({ windowed })
    await vi.waitFor(() => expect(document.querySelector('[row-id="1:1"] [col-id="price"]')).toBeTruthy())
    const priceCell = () => document.querySelector('[row-id="1:1"] [col-id="price"]')!
    const codeCell = () => document.querySelector('[row-id="1:1"] [col-id="code"]')!
    expect(priceCell().classList).toContain('ag-right-aligned-cell')
    expect(codeCell().classList).toContain('cell-selectable')
    const classChanges: string[] = []
    const observer = new MutationObserver((records) => {
      for (const r of records) if (r.attributeName === 'class' && (r.target as Element).matches('.ag-cell')) classChanges.push((r.target as Element).getAttribute('col-id')!)
    })
    observer.observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'] })
    grid.applyUpdate({ update: [{ ...rows()[0], price: 223400, code: '600001' }] }, false)
    await vi.waitFor(() => expect(codeCell().textContent).toBe('600001'))
    observer.disconnect()
    expect(priceCell().textContent).toBe('22.34')
    expect(classChanges).toEqual([])
    expect(priceCell().classList).toContain('ag-right-aligned-cell')
    expect(codeCell().classList).toContain('cell-selectable')
  })

  it.each([
    ['begins with the rows drawn, as the same objects, only lengthens the list', true],
    ['has another object where a drawn row was, writes what changed', false],
  ])('a windowed list set whole that %s', async (_name, same) => {
    const head = [...rows(), ...Array.from({ length: 97 }, (_, i) => ({ ...rows()[1]!, id: 10 + i }))]
    const { grid, wrapper } = await mountGrid({ windowed: true, data: head })
    const view = drawnList(() => grid.getAllRowData())
    const codeCell = () => document.querySelector('[row-id="1:1"] [col-id="code"]')
    await vi.waitFor(() => expect(codeCell()?.textContent).toBe('600000'))
    const more = Array.from({ length: 400 }, (_, i) => ({ ...rows()[1]!, id: 1000 + i }))
    const first = same ? head[0]! : { ...head[0]!, code: '600001' }
    const written: string[] = []
    const observer = new MutationObserver((records) => {
      for (const r of records) {
        const target = r.target instanceof Element ? r.target : r.target.parentElement
        const cell = target?.closest('[col-id]')
        if (cell) written.push(cell.getAttribute('col-id')!)
      }
    })
    observer.observe(document.querySelector('.windowed-body')!, { subtree: true, childList: true, characterData: true })
    await wrapper.setProps({ data: [first, ...head.slice(1), ...more] })
    await vi.waitFor(() => expect(view.count()).toBe(500))
    await vi.waitFor(() => expect(codeCell()?.textContent).toBe(same ? '600000' : '600001'))
    await flushPromises()
    observer.disconnect()
    // the drawn rows' cells written again where their text changed, or not at all
    expect([...new Set(written)]).toEqual(same ? [] : ['code'])
    // rows past the old end come when shown
    expect(view.at(499)?.data?.id).toBe(1399)
  })

  describe('a windowed list taking a batch that moves its rows', () => {
    const order = (id: number, time: number): Row => ({ ...rows()[1]!, id, code: String(100000 + id), entrustTime: time })
    // 150 orders, the newest (id 150) on top, as a windowed list is handed them
    const long = () => Array.from({ length: 150 }, (_, i) => order(150 - i, 1700000000 + 150 - i))
    const codeText = (row: Element) => row.querySelector('[col-id="code"]')?.textContent
    // a viewport of ten rows
    let restore = () => {}
    beforeEach(() => {
      restore = tallViewports(10)
    })
    afterEach(() => restore())

    it.each([
      ['a new order on top', () => ({ add: [order(1001, 1800000000)] }), (all: Row[]) => [order(1001, 0), ...all]],
      ['more new orders than rows drawn', () => ({ add: Array.from({ length: 40 }, (_, i) => order(2000 + i, 1800000000 + i)) }),
        (all: Row[]) => [...Array.from({ length: 40 }, (_, i) => order(2039 - i, 0)), ...all]],
      ['a drawn order leaving', (all: Row[]) => ({ remove: [all[2]!] }), (all: Row[]) => all.filter((_, i) => i !== 2)],
      ['a late order placed among the drawn ones', () => ({ add: [order(3000, 1700000147.5)] }),
        (all: Row[]) => [...all.slice(0, 3), order(3000, 0), ...all.slice(3)]],
    ])('%s: drawn rows move, not written again, and the list shows in order', async (_name, batch, expected) => {
      const { grid, wrapper } = await mountGrid({ windowed: true, data: long() })
      const view = drawnList(() => grid.getAllRowData())
      await vi.waitFor(() => expect(view.drawn().length).toBeGreaterThanOrEqual(10))
      const all = long()
      // a ticked row keeps its tick as it moves
      ;(document.querySelector('[row-id="1:149"] .ag-checkbox-input-wrapper') as HTMLElement).click()
      await vi.waitFor(() => expect(wrapper.emitted('selectionChanged')?.at(-1)?.[0]).toEqual([149]))
      const before = new Map(view.drawn().map((row) => [row.getAttribute('row-id')!, row]))
      const written: string[] = []
      const observer = new MutationObserver((records) => {
        for (const r of records) {
          const target = r.target instanceof Element ? r.target : r.target.parentElement
          const row = target?.closest('.ag-row')
          if (row && r.target !== row) written.push(row.getAttribute('row-id')!)
        }
      })
      observer.observe(document.querySelector('.windowed-body')!, { subtree: true, childList: true, characterData: true })

      grid.applyUpdate(batch(all), false)
      const want = expected(all).map((r) => `1:${String(r.id)}`)
      await vi.waitFor(() => expect(view.count()).toBe(want.length))
      await flushPromises()
      observer.disconnect()
      for (const row of view.drawn()) {
        const id = row.getAttribute('row-id')!
        expect(row.getAttribute('row-index')).toBe(String(want.indexOf(id)))
        expect(codeText(row)).toBe(String(100000 + Number(id.slice(2))))
        // a row drawn before and still drawn is the same element, its cells untouched
        if (before.has(id)) {
          expect(row).toBe(before.get(id))
          expect(written).not.toContain(id)
        }
      }
      // the whole list in order, place by place
      expect(Array.from({ length: want.length }, (_, i) => view.at(i)?.id)).toEqual(want)
      const ticked = want.indexOf('1:149')
      expect(ticked >= 0 && view.at(ticked)!.isSelected()).toBe(want.includes('1:149'))
    })

    it('a drawn row taking another order, or a changed one, writes only the cells whose text changed; colours follow the row', async () => {
      const { grid } = await mountGrid({ windowed: true, data: long() })
      const view = drawnList(() => grid.getAllRowData())
      await vi.waitFor(() => expect(view.drawn().length).toBeGreaterThanOrEqual(10))
      const elementOf = new Map(view.drawn().map((row) => [row, row.getAttribute('row-id')!]))
      const cell = (id: string, col: string) => document.querySelector<HTMLElement>(`.ag-row[row-id="${id}"] [col-id="${col}"]`)!
      expect(cell('1:149', 'status').style.color).not.toBe('')
      expect(cell('1:149', 'quantity').classList.contains('cell-side-sell')).toBe(true)
      const written = new Map<string, Set<string>>()
      const observer = new MutationObserver((records) => {
        for (const r of records) {
          const target = r.target instanceof Element ? r.target : r.target.parentElement
          const col = target?.closest('[col-id]')?.getAttribute('col-id')
          const row = target?.closest('.ag-row')
          if (!row || !col) continue
          const id = elementOf.get(row as HTMLElement) ?? row.getAttribute('row-id')!
          if (!written.has(id)) written.set(id, new Set())
          written.get(id)!.add(col)
        }
      })
      observer.observe(document.querySelector('.windowed-body')!, { subtree: true, childList: true, characterData: true })
      // a bought order with no status colour on top, and a drawn order turning to that status
      const bought = { ...order(1001, 1800000000), side: 1, status: 7 }
      grid.applyUpdate({ add: [bought], update: [{ ...long()[1]!, status: 7 }] }, false)
      await vi.waitFor(() => expect(document.querySelector('.ag-row[row-id="1:1001"]')).not.toBeNull())
      await flushPromises()
      observer.disconnect()
      // the new order took a drawn row whose order left the drawn places
      const taken = document.querySelector<HTMLElement>('.ag-row[row-id="1:1001"]')!
      const donor = elementOf.get(taken)
      expect(donor).toBeDefined()
      const texts = (row: Element) => Object.fromEntries([...row.querySelectorAll('[col-id]')].map((c) => [c.getAttribute('col-id'), c.textContent]))
      expect(texts(taken)).toMatchObject({ code: '101001', side: '买', name: '平安银行' })
      // its cells showing the same text as the order before were not written again
      const same = ['name', 'market', 'price', 'quantity', 'priceType', 'error'].filter((col) => written.get(donor!)?.has(col))
      expect(same).toEqual([])
      expect(written.get(donor!)).toContain('code')
      // the changed order wrote its status cell alone
      expect([...(written.get('1:149') ?? [])]).toEqual(['status'])
      // colours: the side's classes follow the row, a status without colour clears it
      for (const col of ['side', 'price', 'quantity'])
        expect([cell('1:1001', col).classList.contains('cell-side-buy'), cell('1:1001', col).classList.contains('cell-side-sell')]).toEqual([true, false])
      expect(cell('1:1001', 'status').style.color).toBe('')
      expect(cell('1:149', 'status').style.color).toBe('')
      expect(cell('1:149', 'quantity').classList.contains('cell-side-sell')).toBe(true)
    })

    it.each([
      ['alone', () => []],
      ['with a new order on top', () => [order(1001, 1800000000)]],
    ])('an order changed in place, the same object, shows its change (%s)', async (_name, added) => {
      const data = long()
      const { grid } = await mountGrid({ windowed: true, data })
      const status = () => document.querySelector('.ag-row[row-id="1:150"] [col-id="status"]')?.textContent
      await vi.waitFor(() => expect(status()).toBe('全部成交'))
      data[0]!.status = 7
      grid.applyUpdate({ update: [data[0]!], add: added() }, false)
      await vi.waitFor(() => expect(status()).toBe('未知订单状态'))
    })

    it('the hover mark stays under a mouse that did not move', async () => {
      const { grid } = await mountGrid({ windowed: true, data: long() })
      const view = drawnList(() => grid.getAllRowData())
      await vi.waitFor(() => expect(view.drawn().length).toBeGreaterThanOrEqual(3))
      const rowAt = (index: number) => view.at(index)!.el
      const hoveredIds = () => [...document.querySelectorAll('.ag-row-hover')].map((row) => row.getAttribute('row-id'))
      // the mouse comes over the second row and rests there
      rowAt(1).querySelector('[col-id="code"]')!.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }))
      expect(hoveredIds()).toEqual(['1:149'])
      // the mark is put without laying the page out in the flush
      const layout = vi.spyOn(document, 'elementFromPoint')
      grid.applyUpdate({ add: [order(1001, 1800000000)] }, false)
      await vi.waitFor(() => expect(rowAt(1).getAttribute('row-id')).toBe('1:150'))
      // the row that moved away leaves its mark; the row now under the mouse takes it
      expect(hoveredIds()).toEqual(['1:150'])
      // a batch that leaves the rows in place leaves the mark too
      grid.applyUpdate({ update: [{ ...long()[0]!, status: 7 }] }, false)
      await vi.waitFor(() => expect(rowAt(1).querySelector('[col-id="status"]')?.textContent).toBe('未知订单状态'))
      expect(hoveredIds()).toEqual(['1:150'])
      // the mouse leaving the list takes the mark away
      document.querySelector('.windowed-body')!.dispatchEvent(new MouseEvent('mouseleave'))
      expect(hoveredIds()).toEqual([])
      expect(layout).not.toHaveBeenCalled()
      layout.mockRestore()
    })
  })

  it('an update to a status without colour clears the colour its cell had (a list handed every row)', async () => {
    const { grid } = await mountGrid()
    const status = () => document.querySelector<HTMLElement>('.ag-row[row-id="1:1"] [col-id="status"]')!
    await vi.waitFor(() => expect(status().style.color).not.toBe(''))
    grid.applyUpdate({ update: [{ ...rows()[0]!, status: 7 }] }, false)
    await vi.waitFor(() => expect(status().textContent).toBe('未知订单状态'))
    expect(status().style.color).toBe('')
  })

  it('turns only fixed classes into rules that hold, keeping the column\'s own rules', () => {
    const rule = () => false
    const fn = () => 'x'
    const cases: [ColDef<Row>, Record<string, unknown> | undefined, unknown][] = [
      [{ cellClass: 'a b' }, { a: 'always', b: 'always' }, undefined],
      [{ cellClass: ['a', 'c'], cellClassRules: { d: rule } }, { d: rule, a: 'always', c: 'always' }, undefined],
      [{ cellClass: fn }, undefined, fn],
      [{ field: 'x' }, undefined, undefined],
    ]
    for (const [col, rules, cellClass] of cases) {
      const steady = withSteadyClasses(col)
      const shown = steady.cellClassRules && Object.fromEntries(Object.entries(steady.cellClassRules).map(([k, v]) => [k, v === rule ? rule : (v as () => boolean)() === true ? 'always' : v]))
      expect([shown, steady.cellClass]).toEqual([rules, cellClass])
    }
  })

  it('gathers asynchronous updates, and flushes them before reading all rows', async () => {
    const { grid } = await mountGrid()
    grid.applyUpdate({ add: [{ id: 7, _cluster: 2 }] })
    expect(grid.api.getDisplayedRowCount()).toBe(3)
    expect(ids(grid.getAllRowData())).toEqual(['2:7', '1:1', '1:2', '2:3'])
  })

  it.each([
    ['handed every row', false],
    ['holding the rows in view', true],
  ])('exports the rows passing the filters in row order, not sort order, as export rows (%s)', async (_name, windowed) => {
    const { grid, wrapper } = await mountGrid({ windowed })
    grid.api.setFilterModel({ market: { values: [1] } })
    await vi.waitFor(() => expect(wrapper.emitted('onFilterChanged')?.at(-1)).toEqual([2]))
    // shown by price, highest first (3 before 1); the export keeps row order
    grid.api.applyColumnState({ state: [{ colId: 'price', sort: 'desc' }], defaultState: { sort: null } })
    const top = () => (windowed ? drawnList(() => grid.getAllRowData()).at(0)?.data : grid.api.getDisplayedRowAtIndex(0)?.data)
    await vi.waitFor(() => expect(top()?.id).toBe(3))
    const data = grid.getExportData()
    expect(ids(data)).toEqual(['1:1', '2:3'])
    expect(data[0]!.price).toBe(12.34)
    expect(data[0]!.entrustTime).toMatch(/^\d\d:\d\d:\d\d$/)
    expect(ids(grid.getAllRowData())).toHaveLength(3) // filters ignored there
  })

  it('refreshTable clears the filters and the sort, then sorts the given column descending', async () => {
    const { grid, wrapper } = await mountGrid()
    grid.api.setFilterModel({ side: { values: [2] } })
    await flushPromises()
    expect(grid.api.getDisplayedRowCount()).toBe(1)
    grid.refreshTable('price')
    await flushPromises()
    expect(grid.api.getDisplayedRowCount()).toBe(3)
    const sorted = grid.api.getColumnState().filter((s) => s.sort)
    expect(sorted.map((s) => [s.colId, s.sort])).toEqual([['price', 'desc']])
    expect(wrapper.emitted('sortChanged')?.at(-1)).toEqual([{ sortKey: 'price', sort: 'desc' }])
    const displayed: unknown[] = []
    grid.api.forEachNodeAfterFilterAndSort((n) => displayed.push(n.data?.price))
    expect(displayed).toEqual([350000, 123400, 0])
  })

  it('reports the selected rows\' ids and clears the selection; unselectable rows are skipped', async () => {
    const { grid, wrapper } = await mountGrid({ isRowSelectable: (node: { data?: Row }) => node.data?.status !== 1 })
    grid.api.selectAll()
    await flushPromises()
    const [selectedIds, selectedRows] = wrapper.emitted('selectionChanged')!.at(-1) as [unknown[], Row[]]
    expect(selectedIds).toEqual([1, 3])
    expect(selectedRows.map((r) => r.code)).toEqual(['600000', '600036'])
    grid.clearSelection()
    await vi.waitFor(() => expect(wrapper.emitted('selectionChanged')!.at(-1)).toEqual([[], []]))
  })

  it('keeps the header\'s select-all box with the rows as they change, and selects or clears all with it', async () => {
    const { grid, wrapper } = await mountGrid({ isRowSelectable: (node: { data?: Row }) => node.data?.status !== 1 })
    const input = () => document.querySelector('.ag-header-select-all input') as HTMLInputElement
    const box = () => {
      const wrap = document.querySelector('.ag-header-select-all .ag-checkbox-input-wrapper')!
      return wrap.classList.contains('ag-checked') ? 'all' : wrap.classList.contains('ag-indeterminate') ? 'some' : 'none'
    }
    expect(document.querySelectorAll('.ag-header-select-all')).toHaveLength(1)
    expect(box()).toBe('none')
    input().click()
    await vi.waitFor(() => expect(box()).toBe('all'))
    expect(grid.api.getSelectedRows().map((r) => r.id)).toEqual([1, 3])
    // a new selectable row (queued, then flushed) leaves some unselected
    grid.applyUpdate({ add: [{ id: 4, _cluster: 1, status: 0 }] })
    await vi.waitFor(() => expect(grid.api.getRowNode('1:4')).toBeTruthy())
    await vi.waitFor(() => expect(box()).toBe('some'))
    expect(input().indeterminate).toBe(true)
    // it leaves the list again, synchronously
    grid.applyUpdate({ remove: [{ id: 4, _cluster: 1 }] }, false)
    await vi.waitFor(() => expect(box()).toBe('all'))
    // a selected row turning unselectable is deselected by the grid; an unselectable one turning selectable counts
    grid.applyUpdate({ update: [{ ...rows()[0], status: 1 }, { ...rows()[1], status: 0 }] })
    await vi.waitFor(() => expect(grid.api.getSelectedRows().map((r) => r.id)).toEqual([3]))
    await vi.waitFor(() => expect(box()).toBe('some'))
    input().click()
    await vi.waitFor(() => expect(box()).toBe('all'))
    input().click()
    await vi.waitFor(() => expect(box()).toBe('none'))
    expect(grid.api.getSelectedRows()).toEqual([])
    // a new list of unselectable rows only: nothing to select
    await wrapper.setProps({ data: [{ id: 9, _cluster: 1, status: 1 }] })
    await vi.waitFor(() => expect(input().disabled).toBe(true))
    expect(box()).toBe('none')
  })
})

describe('grid-view: overlays', () => {
  // the development build's notice of the grid's deprecations covers the grid's own overlays
  const overlay = async () => {
    ;(document.querySelector('.ag-overlay-error-dismiss') as HTMLElement | null)?.click()
    await flushPromises()
    return document.querySelector('.ag-overlay')?.textContent?.trim() ?? ''
  }

  it.each([
    ['handed every row', false],
    ['holding the rows in view', true],
  ])('shows the loading overlay, the empty text, and neither over rows (%s)', async (_name, windowed) => {
    const { grid, wrapper } = await mountGrid({ windowed, data: [], loading: true })
    await vi.waitFor(async () => expect(await overlay()).toBe('加载中...'))
    await wrapper.setProps({ loading: false })
    await vi.waitFor(async () => expect(await overlay()).toBe('暂无数据'))
    grid.applyUpdate({ add: [rows()[0]!] }, false)
    await vi.waitFor(async () => expect(await overlay()).toBe(''))
    grid.applyUpdate({ remove: [rows()[0]!] }, false)
    await vi.waitFor(async () => expect(await overlay()).toBe('暂无数据'))
  })
})

describe('grid-view: queued pushed changes', () => {
  const many = (from: number, count: number): Row[] =>
    Array.from({ length: count }, (_, i) => ({ id: from + i, _cluster: 1, code: `c${from + i}` }))
  const range = (from: number, count: number) => many(from, count).map((r) => `1:${String(r.id)}`)

  /** The number of rows each of the grid's flushes took. */
  function flushSizes(api: GridApi<Row>): number[] {
    const sizes: number[] = []
    let gathered = 0
    const queue = api.applyTransactionAsync.bind(api)
    const flush = api.flushAsyncTransactions.bind(api)
    vi.spyOn(api, 'applyTransactionAsync').mockImplementation((tx) => {
      gathered += (tx.add?.length ?? 0) + (tx.update?.length ?? 0) + (tx.remove?.length ?? 0)
      queue(tx)
    })
    vi.spyOn(api, 'flushAsyncTransactions').mockImplementation(() => {
      sizes.push(gathered)
      gathered = 0
      flush()
    })
    return sizes
  }

  it('gathers a burst for one flush, updates after the adds they follow, a synchronous change after all', async () => {
    const { grid } = await mountGrid()
    const sizes = flushSizes(grid.api)
    grid.applyUpdate({ add: many(100, 50) })
    grid.applyUpdate({ add: many(500, 3), update: [{ id: 100, _cluster: 1, code: 'changed' }], remove: [{ id: 101, _cluster: 1 }] })
    expect(grid.api.getDisplayedRowCount()).toBe(3)
    await vi.waitFor(() => expect(sizes).toEqual([55]))
    expect(grid.api.getRowNode('1:100')?.data?.code).toBe('changed')
    expect(ids(grid.getAllRowData())).toEqual([...range(500, 3), '1:100', ...range(102, 48), '1:1', '1:2', '2:3'])
    grid.applyUpdate({ add: many(900, 2) })
    grid.applyUpdate({ update: [{ id: 900, _cluster: 1, code: 'now' }] }, false)
    expect(grid.api.getRowNode('1:900')?.data?.code).toBe('now')
  })

  it('reads every queued change into the export', async () => {
    const { grid } = await mountGrid()
    grid.applyUpdate({ add: many(100, 20), update: [{ ...rows()[1], code: 'y' }] })
    grid.applyUpdate({ remove: [rows()[2]!] })
    const exported = grid.getExportData()
    expect(ids(exported)).toEqual([...range(100, 20), '1:1', '1:2'])
    expect(exported.at(-1)!.code).toBe('y')
  })

  const replaced = [{ id: 1, _cluster: 9, code: 'new' }]
  it.each([
    ['clearRows and new data', true],
    ['new data alone', false],
  ])('drops what was queued for the old list on %s, keeping what comes after', async (_name, clear) => {
    const { grid, wrapper } = await mountGrid()
    grid.applyUpdate({ add: many(100, 20) })
    await flushPromises()
    if (clear) grid.clearRows()
    void wrapper.setProps({ data: replaced })
    // In the same run as the replacement: meant for the new list.
    grid.applyUpdate({ update: [{ ...replaced[0], code: 'same run' }] })
    await flushPromises()
    grid.applyUpdate({ add: [{ id: 2, _cluster: 9 }] })
    await vi.waitFor(() => expect(grid.api.getRowNode('9:2')).toBeTruthy())
    expect(ids(grid.getAllRowData())).toEqual(['9:2', '9:1'])
    expect(grid.api.getRowNode('9:1')?.data?.code).toBe('same run')
  })
})

describe.each([false, true])('grid-view: mouse (windowed: %s)', (windowed) => {
  // a viewport of ten rows, so that a windowed list draws every row
  let restore = () => {}
  beforeEach(() => {
    restore = tallViewports(10)
  })
  afterEach(() => restore())
  const cellOf = (rowId: string, colId = 'code') =>
    document.querySelector(`.ag-row[row-id="${rowId}"] .ag-cell[col-id="${colId}"]`) as HTMLElement | null

  it('opens the context menu by business type and emits the chosen action with the row', async () => {
    const { wrapper } = await mountGrid({ windowed })
    await vi.waitFor(() => expect(cellOf('1:1')).not.toBeNull())
    const cell = cellOf('1:1')
    expect(cell).not.toBeNull()
    cell!.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }))
    cell!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 40, clientY: 60, button: 2 }))
    // the grid hands the context menu on in a later turn
    await vi.waitFor(() => expect(document.querySelector('.grid-row-menu')).not.toBeNull())
    const menu = document.querySelector('.grid-row-menu') as HTMLElement
    expect(menu.style.left).toBe('40px')
    expect([...menu.querySelectorAll('.grid-row-menu__entry')].map((e) => e.textContent?.trim())).toEqual(['买入', '卖出'])
    ;(menu.querySelectorAll('.grid-row-menu__entry')[1] as HTMLElement).click()
    await vi.waitFor(() => expect(wrapper.emitted('menuSelect')).toHaveLength(1))
    const [selection] = wrapper.emitted('menuSelect')!.at(-1) as [{ action: unknown; data: Row }]
    expect(selection.action).toBe(2)
    expect(selection.data.code).toBe('600000')
    expect(document.querySelector('.grid-row-menu')).toBeNull()
    await vi.waitFor(() => expect(wrapper.emitted('contextMenu')).toHaveLength(1))
  })

  it('gives allotment rows "配售", hides the menu on an outside click, and has no menu for other types', async () => {
    const { wrapper } = await mountGrid({ windowed })
    cellOf('1:2')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 1, clientY: 1, button: 2 }))
    await vi.waitFor(() => expect(document.querySelector('.grid-row-menu')?.textContent?.trim()).toBe('配售'))
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await flushPromises()
    expect(document.querySelector('.grid-row-menu')).toBeNull()
    cellOf('2:3')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 1, clientY: 1, button: 2 }))
    await vi.waitFor(() => expect(wrapper.emitted('contextMenu')).toHaveLength(2))
    expect(document.querySelector('.grid-row-menu')).toBeNull()
  })

  it('shows no menu and emits nothing with the menu off', async () => {
    const { wrapper } = await mountGrid({ windowed, showMenu: false })
    cellOf('1:1')!.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }))
    cellOf('1:1')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, button: 2 }))
    // Let the grid's delayed events through before looking.
    await new Promise((r) => setTimeout(r, 100))
    expect(document.querySelector('.grid-row-menu')).toBeNull()
    expect(wrapper.emitted('contextMenu')).toBeUndefined()
    expect(wrapper.emitted('onMouseOver')).toBeUndefined()
  })

  it('marks a clicked row and clears the other marks when marking is on', async () => {
    const { grid, wrapper } = await mountGrid({ windowed, rowClickSelected: true })
    const mark = (rowId: string) => grid.getAllRowData().find((r) => `${String(r._cluster)}:${String(r.id)}` === rowId)?.isClicked
    cellOf('1:1')!.click()
    await vi.waitFor(() => expect(wrapper.emitted('rowClicked')?.at(-1)).toEqual([expect.objectContaining({ id: 1 }), true]))
    await vi.waitFor(() => expect(document.querySelector('.ag-row[row-id="1:1"]')!.classList.contains('ag-row-clicked')).toBe(true))
    cellOf('2:3')!.click()
    await vi.waitFor(() => expect(wrapper.emitted('rowClicked')).toHaveLength(2))
    expect(mark('1:1')).toBe(false)
    expect(mark('2:3')).toBe(true)
    await vi.waitFor(() => expect(document.querySelector('.ag-row[row-id="1:1"]')!.classList.contains('ag-row-clicked')).toBe(false))
    cellOf('2:3')!.click()
    await vi.waitFor(() => expect(wrapper.emitted('rowClicked')).toHaveLength(3))
    expect(wrapper.emitted('rowClicked')!.at(-1)).toEqual([expect.objectContaining({ id: 3 }), false])
  })

  it('shows an error text as text with the full text as hover title', async () => {
    await mountGrid({ windowed, data: [{ id: 1, _cluster: 1, code: 'a', error: '资金不足 <b>x</b>' }] })
    const cell = cellOf('1:1', 'error')!
    const span = cell.querySelector('span[title]') as HTMLElement
    expect(span.textContent).toBe('资金不足 <b>x</b>')
    expect(span.title).toBe('资金不足 <b>x</b>')
    expect(cell.querySelector('b')).toBeNull()
  })

  it('without marking, a click emits the row alone and a double click calls the handler', async () => {
    const onRowDoubleClick = vi.fn()
    const { wrapper } = await mountGrid({ windowed, onRowDoubleClick })
    cellOf('1:2')!.click()
    await vi.waitFor(() => expect(wrapper.emitted('rowClicked')?.at(-1)).toEqual([expect.objectContaining({ id: 2 })]))
    cellOf('1:2')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await vi.waitFor(() => expect(onRowDoubleClick).toHaveBeenCalledWith(expect.objectContaining({ id: 2 })))
  })
})


describe('grid-view: a windowed list\'s own rows', () => {
  let restore = () => {}
  beforeEach(() => {
    restore = tallViewports(10)
  })
  afterEach(() => restore())
  const cellOf = (rowId: string, colId: string) =>
    document.querySelector<HTMLElement>(`.windowed-body .ag-row[row-id="${rowId}"] .ag-cell[col-id="${colId}"]`)

  it('draws the grid\'s columns at their widths, pinned ones apart, and follows a resize and a hidden column', async () => {
    const { grid } = await mountGrid({ windowed: true })
    await vi.waitFor(() => expect(cellOf('1:1', 'code')).not.toBeNull())
    const row = document.querySelector('.windowed-body .ag-row[row-id="1:1"]')!
    const pinned = [...row.querySelectorAll('.ag-grid-pinned-left-cells [col-id]')].map((c) => c.getAttribute('col-id'))
    expect(pinned).toEqual(grid.api.getAllDisplayedColumns().filter((c) => c.getPinned() === 'left').map((c) => c.getColId()))
    const place = (col: string) => [cellOf('1:1', col)!.style.left, cellOf('1:1', col)!.style.width]
    const widthOf = (col: string) => grid.api.getColumn(col)!.getActualWidth()
    expect(place('name')).toEqual([`${widthOf(SELECTION_COLUMN_ID) + widthOf('code')}px`, `${widthOf('name')}px`])
    grid.api.setColumnWidths([{ key: 'code', newWidth: widthOf('code') + 40 }])
    await vi.waitFor(() => expect(place('code')[1]).toBe(`${widthOf('code')}px`))
    expect(place('name')[0]).toBe(`${widthOf(SELECTION_COLUMN_ID) + widthOf('code')}px`)
    grid.api.setColumnsVisible(['market'], false)
    await vi.waitFor(() => expect(cellOf('1:1', 'market')).toBeNull())
    expect(cellOf('1:1', 'status')?.textContent).not.toBe('')
  })

  it('draws the cells of the columns in view only, and writes those a sideways scroll brings', async () => {
    const { grid } = await mountGrid({ windowed: true })
    await vi.waitFor(() => expect(cellOf('1:1', 'code')).not.toBeNull())
    const viewport = document.querySelector<HTMLElement>('.ag-grid-viewport')!
    let left = 0
    Object.defineProperty(viewport, 'clientWidth', { configurable: true, get: () => 400 })
    // (the grid sets it too, to where it already is)
    Object.defineProperty(viewport, 'scrollLeft', { configurable: true, get: () => left, set: () => {} })
    const scrollTo = (x: number) => {
      left = x
      viewport.dispatchEvent(new Event('scroll'))
    }
    scrollTo(0)
    const shown = (col: string) => cellOf('1:1', col)!.style.display !== 'none'
    expect([shown('code'), shown('entrustTime'), shown('error')]).toEqual([true, true, false])
    // a change to a cell out of view is written when it comes into view
    grid.applyUpdate({ update: [{ ...rows()[0]!, error: '资金不足', code: '600001' }] }, false)
    await vi.waitFor(() => expect(cellOf('1:1', 'code')!.textContent).toBe('600001'))
    expect(cellOf('1:1', 'error')!.textContent).toBe('')
    // to the far right
    scrollTo(grid.api.getAllDisplayedColumns().reduce((w, c) => w + c.getActualWidth(), 0) - 400)
    // pinned cells stay, the far right comes in, the left goes
    expect([shown('code'), shown('entrustTime'), shown('error')]).toEqual([true, false, true])
    expect(cellOf('1:1', 'error')!.textContent).toBe('资金不足')
  })

  it('has no box on a row that cannot be selected, and shows a cut text whole on hover', async () => {
    const isRowSelectable = (node: { data?: Row }) => node.data?.status !== 4
    const { grid, wrapper } = await mountGrid({ windowed: true, isRowSelectable })
    await vi.waitFor(() => expect(cellOf('1:1', 'code')).not.toBeNull())
    const box = (rowId: string) => cellOf(rowId, SELECTION_COLUMN_ID)!.querySelector<HTMLElement>('.ag-checkbox-input-wrapper')!
    // 1:1 is filled (status 4)
    expect(box('1:1').style.display).toBe('none')
    box('1:2').click()
    await vi.waitFor(() => expect(wrapper.emitted('selectionChanged')?.at(-1)?.[0]).toEqual([2]))
    expect(box('1:2').classList.contains('ag-checked')).toBe(true)
    expect(document.querySelector('.windowed-body .ag-row[row-id="1:2"]')!.classList.contains('ag-row-selected')).toBe(true)
    // a price its column cuts, and one it does not
    const cut = cellOf('2:3', 'price')!
    Object.defineProperty(cut, 'scrollWidth', { value: 500 })
    Object.defineProperty(cut, 'clientWidth', { value: 50 })
    cut.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }))
    expect(cut.title).toBe(cut.textContent)
    expect(cut.title).not.toBe('')
    // the whole text goes with the text it was for
    grid.applyUpdate({ update: [{ ...rows()[2]!, price: 360000 }] }, false)
    await vi.waitFor(() => expect(cut.textContent).toBe('36'))
    expect(cut.hasAttribute('title')).toBe(false)
    const whole = cellOf('1:1', 'price')!
    whole.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }))
    expect(whole.hasAttribute('title')).toBe(false)
  })
})
