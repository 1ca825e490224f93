// A windowed list as its reader sees it: the rows the page drew, at their
// places, with the list's length as the height it gives the viewport.
// (happy-dom lays nothing out: the viewport shows no height, so the page draws
// the rows around the scrolled-to place only; `at` scrolls there first.)
type Row = Record<string, unknown>

const ROW_HEIGHT = 30

export interface DrawnRow {
  id: string
  el: HTMLElement
  data: Row | undefined
  isSelected(): boolean
}

const rowKey = (row: Row) => `${String(row._cluster)}:${String(row.id)}`

export function drawnList(rowsOf: () => Row[], root: ParentNode = document) {
  const body = () => root.querySelector<HTMLElement>('.windowed-body')
  const rowEl = (index: number) => body()?.querySelector<HTMLElement>(`:scope > .ag-row[row-index="${index}"]`) ?? null
  function scrollTo(index: number): void {
    const viewport = body()?.closest<HTMLElement>('.ag-grid-viewport')
    if (!viewport) return
    viewport.scrollTop = index * ROW_HEIGHT
    viewport.dispatchEvent(new Event('scroll'))
  }
  return {
    /** The list's length, as the height of its rows. */
    count: () => Math.round(parseFloat(body()?.style.height || '0') / ROW_HEIGHT),
    /** The row at a place, scrolled into view if not drawn. */
    at(index: number): DrawnRow | undefined {
      let el = rowEl(index)
      if (!el) {
        scrollTo(index)
        el = rowEl(index)
      }
      if (!el) return undefined
      const id = el.getAttribute('row-id')!
      const found = el
      return { id, el, data: rowsOf().find((r) => rowKey(r) === id), isSelected: () => found.classList.contains('ag-row-selected') }
    },
    /** The drawn rows in their order. */
    drawn: () =>
      [...(body()?.querySelectorAll<HTMLElement>(':scope > .ag-row[row-id]') ?? [])].sort(
        (a, b) => Number(a.getAttribute('row-index')) - Number(b.getAttribute('row-index')),
      ),
  }
}

/**
 * Gives the grids' viewports a height of `rows` rows until undone (happy-dom
 * lays nothing out), so that a list draws that many places and more.
 */
export function tallViewports(rows: number): () => void {
  const own = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight')
  const inherited = Object.getOwnPropertyDescriptor(Element.prototype, 'clientHeight')
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      if (this.classList.contains('ag-grid-viewport')) return rows * ROW_HEIGHT
      return (own ?? inherited)?.get?.call(this) ?? 0
    },
  })
  return () => {
    if (own) Object.defineProperty(HTMLElement.prototype, 'clientHeight', own)
    else delete (HTMLElement.prototype as unknown as Record<string, unknown>).clientHeight
  }
}
