// The rows of a windowed list, drawn by the page inside the grid's own
// viewport, under its header: the grid keeps the header, the columns, their
// layout, sorting and filters; the page draws the rows in view. Each shown
// order keeps its row element, moved by a transform, and only the texts,
// classes and styles that changed are written: a batch's flush costs the rows
// it moves and brings (about half of what the grid's nodes following the rows
// cost). The rows and cells carry the grid's own classes and structure, so
// the theme draws them as it draws the grid's.
import type { RowStyle } from 'ag-grid-community'
import type { ListColumn, RowRecord } from './columns'

export interface BodyColumn {
  colId: string
  width: number
  /** Place within its part: the pinned cells or the scrolling ones. */
  left: number
  pinned: boolean
  /** The definition as the grid holds it; none for the check-box column. */
  def: ListColumn | null
}

export interface BodyRows<T> {
  count(): number
  slice(start: number, end: number): T[]
  get(id: string): T | undefined
}

export interface BodyHooks<T extends RowRecord> {
  rows: BodyRows<T>
  idOf(row: T): string
  ticked(id: string): boolean
  tickable(row: T, id: string): boolean
  /** Classes of the row's own beyond the fixed ones (the grid's class rules). */
  rowClasses(row: T): string
  rowStyle?(row: T, index: number): RowStyle | undefined
  tick(id: string, on: boolean): void
  click(row: T): void
  doubleClick(row: T): void
  menu(row: T, event: MouseEvent): void
  over(row: T): void
}

export interface WindowedBody {
  readonly element: HTMLElement
  setColumns(columns: BodyColumn[]): void
  /** The list changed: the places in view take their rows, drawn rows move; `changed` rows are written again. */
  draw(changed?: ReadonlySet<string>): void
  /** Rows changed in place, nothing moved: only theirs are written again. */
  redraw(ids: Iterable<string>): void
  /** The selection changed. */
  redrawTicks(): void
  /** Back to the list's first row. */
  toTop(): void
  destroy(): void
}

// Rows drawn beyond those in view, above and below.
const BUFFER = 2
// Pixels of columns drawn beyond those in view, left and right.
const COLUMN_SLACK = 200
const ROW_CLASS = 'ag-row ag-row-no-focus ag-row-level-0 ag-row-position-absolute'
const CELL_CLASS = 'ag-cell-value ag-cell ag-cell-not-inline-editing ag-cell-normal-height'
const HOVER_CLASS = 'ag-row-hover'
const SELECTED_CLASS = 'ag-row-selected'
const CHECKED_CLASS = 'ag-checked'

interface Cell {
  el: HTMLElement
  column: BodyColumn
  /** Drawn: its column is in view; one out of view is written when it comes in. */
  shown: boolean
  text?: string
  value?: unknown
  classes?: string
  style?: Record<string, string>
  box?: { wrapper: HTMLElement; input: HTMLInputElement; shown: boolean; checked: boolean }
}

interface Row<T> {
  el: HTMLElement
  cells: Cell[]
  row?: T
  id?: string
  index: number
  classes: string
  style: Record<string, string>
}

type Params<T> = { value: unknown; data: T; colDef: ListColumn; valueFormatted?: string | null }

function textOf(value: unknown): string {
  return value === null || value === undefined ? '' : String(value)
}

/** Keys of a style object as the element's style takes them. */
function writeStyle(el: HTMLElement, before: Record<string, string>, next: Record<string, string>): void {
  for (const key of Object.keys(before)) if (!(key in next)) el.style.removeProperty(key)
  for (const [key, value] of Object.entries(next)) if (before[key] !== value) el.style.setProperty(key, value)
}

function cssOf(style: RowStyle | Record<string, unknown> | null | undefined): Record<string, string> {
  const out: Record<string, string> = {}
  if (!style) return out
  for (const [key, value] of Object.entries(style)) {
    if (value === null || value === undefined || value === '') continue
    out[key.startsWith('--') ? key : key.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)] = String(value)
  }
  return out
}

export function createWindowedBody<T extends RowRecord>(viewport: HTMLElement, area: HTMLElement, rowHeight: number, hooks: BodyHooks<T>): WindowedBody {
  const element = document.createElement('div')
  element.className = 'ag-grid-scrolling-container windowed-body'
  element.setAttribute('role', 'presentation')
  area.appendChild(element)

  let columns: BodyColumn[] = []
  let pinnedWidth = 0
  let scrollingWidth = 0
  // What the viewport shows, kept from its events so that a flush reads no layout.
  let scrollTop = viewport.scrollTop
  let viewHeight = viewport.clientHeight
  let scrollLeft = viewport.scrollLeft
  let viewWidth = viewport.clientWidth
  let rowsTop = area.offsetTop
  let height = -1
  // The scrolling columns in view (pinned ones always are): a cell out of view
  // is hidden and not written, so a list wider than its window lays out and
  // paints fewer cells in a batch's frame.
  let inViewCols: boolean[] = []
  let lengthening = false
  // The drawn rows by the id of the order each shows.
  const byId = new Map<string, Row<T>>()
  // The place of the row under the mouse: rows move under a mouse that does not.
  let hoveredAt = -1

  function makeCell(column: BodyColumn, first: boolean, lastPinned: boolean, last: boolean): Cell {
    const el = document.createElement('div')
    el.setAttribute('col-id', column.colId)
    el.setAttribute('role', 'gridcell')
    el.style.width = `${column.width}px`
    el.style.left = `${column.left}px`
    const cell: Cell = { el, column, shown: true }
    let fixed = CELL_CLASS
    if (first) fixed += ' ag-column-first'
    if (lastPinned) fixed += ' ag-cell-last-left-pinned'
    if (last) fixed += ' ag-column-last'
    el.className = fixed
    el.dataset.fixed = fixed
    if (!column.def) {
      // the check box, as the grid draws its own
      const wrapper = document.createElement('div')
      wrapper.className = 'ag-wrapper ag-input-wrapper ag-checkbox-input-wrapper'
      const input = document.createElement('input')
      input.type = 'checkbox'
      input.className = 'ag-input-field-input ag-checkbox-input'
      input.tabIndex = -1
      wrapper.appendChild(input)
      const field = document.createElement('div')
      field.className = 'ag-labeled ag-label-align-right ag-checkbox ag-input-field'
      field.appendChild(wrapper)
      const box = document.createElement('div')
      box.className = 'ag-selection-checkbox'
      box.appendChild(field)
      const inner = document.createElement('div')
      inner.className = 'ag-cell-wrapper'
      inner.appendChild(box)
      el.appendChild(inner)
      cell.box = { wrapper, input, shown: true, checked: false }
    }
    return cell
  }

  function makeRow(): Row<T> {
    const el = document.createElement('div')
    el.className = ROW_CLASS
    el.setAttribute('role', 'row')
    el.style.height = `${rowHeight}px`
    const pinned = document.createElement('div')
    pinned.className = 'ag-grid-pinned-left-cells'
    pinned.style.width = `${pinnedWidth}px`
    const wrapper = document.createElement('div')
    wrapper.className = 'ag-grid-container-wrapper'
    pinned.appendChild(wrapper)
    const scrolling = document.createElement('div')
    scrolling.className = 'ag-grid-scrolling-cells'
    scrolling.style.width = `${scrollingWidth}px`
    const lastPinned = columns.reduce((at, c, i) => (c.pinned ? i : at), -1)
    const cells = columns.map((column, i) => {
      const cell = makeCell(column, i === 0, i === lastPinned, i === columns.length - 1)
      if (inViewCols[i] === false) {
        cell.shown = false
        cell.el.style.display = 'none'
      }
      ;(column.pinned ? wrapper : scrolling).appendChild(cell.el)
      return cell
    })
    if (pinnedWidth > 0) el.appendChild(pinned)
    el.appendChild(scrolling)
    element.appendChild(el)
    return { el, cells, index: -1, classes: ROW_CLASS, style: {} }
  }

  function paramsOf(def: ListColumn, row: T): Params<T> {
    return { value: def.field === undefined ? undefined : row[def.field], data: row, colDef: def }
  }

  function writeCell(cell: Cell, row: T, id: string): void {
    if (!cell.shown) return
    const { el, column } = cell
    const def = column.def
    if (!def) {
      const box = cell.box!
      const shown = hooks.tickable(row, id)
      const checked = hooks.ticked(id)
      if (box.shown !== shown) {
        box.shown = shown
        box.wrapper.style.display = shown ? '' : 'none'
      }
      if (box.checked !== checked) {
        box.checked = checked
        box.input.checked = checked
        box.wrapper.classList.toggle(CHECKED_CLASS, checked)
      }
      return
    }
    const params = paramsOf(def, row)
    const renderer = typeof def.cellRenderer === 'function' ? (def.cellRenderer as (p: Params<T>) => unknown) : null
    if (renderer) {
      // a rendered cell is made again only when its value changes
      if (cell.text === undefined || cell.value !== params.value) {
        const made = renderer(params)
        el.replaceChildren(made instanceof Node ? made : document.createTextNode(textOf(made)))
        cell.value = params.value
        cell.text = el.textContent ?? ''
      }
    } else {
      const text = textOf(def.valueFormatter && typeof def.valueFormatter === 'function' ? def.valueFormatter(params as never) : params.value)
      if (cell.text !== text) {
        cell.text = text
        el.textContent = text
        // a whole text shown on hover belonged to the text before
        if (el.hasAttribute('title')) el.removeAttribute('title')
      }
    }
    let classes = el.dataset.fixed!
    if (def.cellClassRules) {
      for (const [name, rule] of Object.entries(def.cellClassRules))
        if (typeof rule === 'function' && rule(params as never)) classes += ` ${name}`
    }
    if (cell.classes !== classes) {
      cell.classes = classes
      el.className = classes
    }
    if (def.cellStyle) {
      const style = cssOf(typeof def.cellStyle === 'function' ? def.cellStyle(params as never) : def.cellStyle)
      writeStyle(el, cell.style ?? {}, style)
      cell.style = style
    }
  }

  function writeRow(entry: Row<T>, row: T, id: string, force = false): void {
    if (entry.id !== id) {
      entry.id = id
      entry.el.setAttribute('row-id', id)
    }
    if (force || entry.row !== row) {
      entry.row = row
      for (const cell of entry.cells) writeCell(cell, row, id)
    }
    writeRowLook(entry, row, id)
  }

  function writeRowLook(entry: Row<T>, row: T, id: string): void {
    let classes = ROW_CLASS
    const own = hooks.rowClasses(row)
    if (own) classes += ` ${own}`
    if (hooks.ticked(id)) classes += ` ${SELECTED_CLASS}`
    if (entry.index === hoveredAt) classes += ` ${HOVER_CLASS}`
    if (entry.classes !== classes) {
      entry.classes = classes
      entry.el.className = classes
    }
    if (hooks.rowStyle) {
      const style = cssOf(hooks.rowStyle(row, entry.index))
      writeStyle(entry.el, entry.style, style)
      entry.style = style
    }
  }

  function place(entry: Row<T>, index: number): void {
    if (entry.index === index) return
    entry.index = index
    entry.el.style.transform = `translateY(${index * rowHeight}px)`
    entry.el.setAttribute('row-index', String(index))
  }

  function inView(count: number): [number, number] {
    const top = scrollTop - rowsTop
    const first = Math.max(0, Math.floor(top / rowHeight) - BUFFER)
    const last = Math.min(count, Math.ceil((top + viewHeight) / rowHeight) + BUFFER)
    return [first, Math.max(first, last)]
  }

  function draw(changed?: ReadonlySet<string>): void {
    const count = hooks.rows.count()
    if (count * rowHeight < height || height < 0) setHeight(count)
    else if (count * rowHeight > height) lengthenAfterFrame()
    const [first, last] = inView(count)
    const rows = hooks.rows.slice(first, last)
    const ids = rows.map(hooks.idOf)
    const wanted = new Set(ids)
    const donors: Row<T>[] = []
    for (const [id, entry] of byId)
      if (!wanted.has(id)) {
        byId.delete(id)
        donors.push(entry)
      }
    rows.forEach((row, i) => {
      const id = ids[i]!
      let entry = byId.get(id)
      if (!entry) {
        entry = donors.pop() ?? makeRow()
        byId.set(id, entry)
      }
      place(entry, first + i)
      // (its look too: the hover mark stays at its place)
      writeRow(entry, row, id, changed?.has(id) === true)
    })
    for (const entry of donors) entry.el.remove()
  }

  function setHeight(count: number): void {
    height = count * rowHeight
    element.style.height = `${height}px`
  }

  // A longer list gets its length a frame after the frame that draws the
  // batch: the viewport's new length lays it out again, which on top of the
  // batch's drawing held the page too long. Until then its last rows wait
  // beyond the end, two frames.
  function lengthenAfterFrame(): void {
    if (lengthening) return
    lengthening = true
    const later = () => {
      lengthening = false
      if (element.isConnected) setHeight(hooks.rows.count())
    }
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => requestAnimationFrame(later))
    else setTimeout(later, 0)
  }

  /** Which scrolling columns are in view; the cells follow, those coming into view written. */
  function showColumns(): void {
    // some slack each side, so that a short scroll shows drawn cells
    const from = scrollLeft - COLUMN_SLACK
    const to = scrollLeft + viewWidth + COLUMN_SLACK
    const next = columns.map((c) => c.pinned || viewWidth === 0 || (pinnedWidth + c.left < to && pinnedWidth + c.left + c.width > from))
    if (next.length === inViewCols.length && next.every((v, i) => v === inViewCols[i])) return
    inViewCols = next
    for (const entry of byId.values()) {
      entry.cells.forEach((cell, i) => {
        const shown = next[i]!
        if (cell.shown === shown) return
        cell.shown = shown
        cell.el.style.display = shown ? '' : 'none'
        if (shown && entry.row) writeCell(cell, entry.row, entry.id!)
      })
    }
  }

  function redraw(ids: Iterable<string>): void {
    for (const id of ids) {
      const entry = byId.get(id)
      const row = hooks.rows.get(id)
      // (a row changed in place is the same object: its cells are compared anyway)
      if (entry && row) writeRow(entry, row, id, true)
    }
  }

  function redrawTicks(): void {
    for (const entry of byId.values()) if (entry.row) writeRow(entry, entry.row, entry.id!, true)
  }

  function setColumns(next: BodyColumn[]): void {
    columns = next
    pinnedWidth = next.filter((c) => c.pinned).reduce((w, c) => w + c.width, 0)
    scrollingWidth = next.filter((c) => !c.pinned).reduce((w, c) => w + c.width, 0)
    // made again in the new shape
    for (const entry of byId.values()) entry.el.remove()
    byId.clear()
    inViewCols = []
    showColumns()
    draw()
  }

  function measure(): boolean {
    const before = [scrollTop, viewHeight, rowsTop].join()
    scrollTop = viewport.scrollTop
    viewHeight = viewport.clientHeight
    rowsTop = area.offsetTop
    scrollLeft = viewport.scrollLeft
    viewWidth = viewport.clientWidth
    return [scrollTop, viewHeight, rowsTop].join() !== before
  }

  const onScroll = () => {
    const moved = measure()
    showColumns()
    if (moved) draw()
  }
  viewport.addEventListener('scroll', onScroll, { passive: true })
  const resized = typeof ResizeObserver === 'function' ? new ResizeObserver(() => onScroll()) : null
  resized?.observe(viewport)

  function hoveredEntry(): Row<T> | undefined {
    for (const entry of byId.values()) if (entry.index === hoveredAt) return entry
    return undefined
  }

  function entryOf(target: EventTarget | null): Row<T> | undefined {
    const el = target instanceof Element ? target.closest('.ag-row') : null
    const id = el?.getAttribute('row-id')
    return id ? byId.get(id) : undefined
  }

  element.addEventListener('click', (event) => {
    const entry = entryOf(event.target)
    if (!entry?.row) return
    if (event.target instanceof Element && event.target.closest('.ag-selection-checkbox')) {
      // the box shows the selection as the page keeps it, not the click
      event.preventDefault()
      if (hooks.tickable(entry.row, entry.id!)) hooks.tick(entry.id!, !hooks.ticked(entry.id!))
      return
    }
    hooks.click(entry.row)
  })
  element.addEventListener('dblclick', (event) => {
    const entry = entryOf(event.target)
    if (!entry?.row || (event.target instanceof Element && event.target.closest('.ag-selection-checkbox'))) return
    hooks.doubleClick(entry.row)
  })
  element.addEventListener('contextmenu', (event) => {
    const entry = entryOf(event.target)
    if (entry?.row) hooks.menu(entry.row, event)
  })
  element.addEventListener('mouseover', (event) => {
    const entry = entryOf(event.target)
    if (!entry?.row) return
    if (entry.index !== hoveredAt) {
      const was = hoveredEntry()
      hoveredAt = entry.index
      if (was?.row) writeRowLook(was, was.row, was.id!)
      writeRowLook(entry, entry.row, entry.id!)
      hooks.over(entry.row)
    }
    // a cell its column cuts shows its whole text on hover
    const el = event.target instanceof Element ? event.target.closest<HTMLElement>('.ag-cell') : null
    const cell = el ? entry.cells.find((c) => c.el === el) : undefined
    const tooltip = cell?.column.def?.tooltip
    if (!cell || typeof tooltip !== 'function') return
    const whole = tooltip({ ...paramsOf(cell.column.def!, entry.row), valueFormatted: cell.text } as never)
    if (el!.scrollWidth > el!.clientWidth && whole !== null && whole !== undefined) el!.title = String(whole)
    else el!.removeAttribute('title')
  })
  element.addEventListener('mouseleave', () => {
    const was = hoveredEntry()
    hoveredAt = -1
    if (was?.row) writeRowLook(was, was.row, was.id!)
  })

  return {
    element,
    setColumns,
    draw,
    redraw,
    redrawTicks,
    toTop() {
      viewport.scrollTop = 0
      onScroll()
    },
    destroy() {
      viewport.removeEventListener('scroll', onScroll)
      resized?.disconnect()
      element.remove()
      byId.clear()
    },
  }
}

/** The grid's shown columns as the body draws them, pinned ones first. */
export function bodyColumnsOf(
  columns: readonly { getColId(): string; getActualWidth(): number; getPinned(): unknown; getColDef(): unknown }[],
  selectionId: string,
): BodyColumn[] {
  // (a column pinned right, which no windowed list has, scrolls with the rest)
  let pinnedLeft = 0
  let scrollingLeft = 0
  return columns.map((c) => {
    const pinned = c.getPinned() === 'left'
    const width = c.getActualWidth()
    const left = pinned ? pinnedLeft : scrollingLeft
    if (pinned) pinnedLeft += width
    else scrollingLeft += width
    return { colId: c.getColId(), width, left, pinned, def: c.getColId() === selectionId ? null : (c.getColDef() as ListColumn) }
  })
}
