// The select-all box of the selection column, worked out from counts the grid
// host keeps as its rows change. The grid's own box goes over every row after
// each change of the list, which on a long live list is a good part of every
// flush; these counts cost what a change brings.
import type { IHeaderComp, IHeaderParams, IRowNode } from 'ag-grid-community'

/** The rows of a transaction the grid has taken: added, changed and removed. */
export interface ChangedRows<T> {
  add?: T[]
  update?: T[]
  remove?: T[]
}

/** All selected: true; none (or nothing to select): false; some: null. */
export function selectAllState(selected: number, notSelected: number): boolean | null {
  if (selected > 0 && notSelected > 0) return null
  return selected > 0
}

export interface SelectAllCounts<T = unknown> {
  /** Recounts the selectable rows over the whole list (a new list). */
  recount(): void
  /** Takes in the rows of transactions the grid has taken. */
  note(transactions: ChangedRows<T>[]): void
  /** Recounts the selected rows (a change of the selection). */
  noteSelection(): void
  state(): boolean | null
  /** Whether any row can be selected. */
  anySelectable(): boolean
  /** Tells a header box to redraw after a change of the counts; gives its undoing. */
  onChange(listener: () => void): () => void
  /** What a click on the box does, where the grid's own select-all cannot reach every row. */
  toggle?(): void
}

export interface SelectAllSource {
  forEachNode(visit: (node: IRowNode) => void): void
  getSelectedNodes(): IRowNode[]
  getRowNode(id: string): IRowNode | undefined
}

export function createSelectAllCounts<T>(source: () => SelectAllSource | null, idOf: (row: T) => string): SelectAllCounts<T> {
  const selectable = new Set<string>()
  let selected = 0
  let selectedSelectable = 0
  // The grid may make a new header before it drops the old one.
  const listeners = new Set<() => void>()

  function take(node: IRowNode): void {
    if (node.id === undefined) return
    if (node.selectable) selectable.add(node.id)
    else selectable.delete(node.id)
  }

  function countSelected(): void {
    const nodes = source()?.getSelectedNodes() ?? []
    selected = nodes.length
    selectedSelectable = 0
    for (const node of nodes) if (node.id !== undefined && selectable.has(node.id)) selectedSelectable += 1
  }

  function changed(): void {
    countSelected()
    for (const listener of listeners) listener()
  }

  return {
    recount() {
      selectable.clear()
      source()?.forEachNode(take)
      changed()
    },
    note(transactions) {
      const grid = source()
      if (!grid) return
      // in order: a row removed and added again in one flush counts
      for (const { add, update, remove } of transactions) {
        for (const row of remove ?? []) selectable.delete(idOf(row))
        for (const row of [...(add ?? []), ...(update ?? [])]) {
          const node = grid.getRowNode(idOf(row))
          if (node) take(node)
        }
      }
      changed()
    },
    noteSelection: changed,
    state: () => selectAllState(selected, selectable.size - selectedSelectable),
    anySelectable: () => selectable.size > 0,
    onChange(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
  }
}

export interface SelectAllHeaderParams extends IHeaderParams {
  counts: SelectAllCounts
}

/** The selection column's header: the grid theme's check box, drawn from the counts. */
export class SelectAllHeader implements IHeaderComp {
  private gui!: HTMLElement
  private wrapper!: HTMLElement
  private input!: HTMLInputElement
  private params!: SelectAllHeaderParams
  private stopListening: (() => void) | null = null

  init(params: SelectAllHeaderParams): void {
    this.params = params
    this.gui = document.createElement('div')
    this.gui.className = 'ag-labeled ag-label-align-right ag-checkbox ag-input-field ag-header-select-all'
    this.wrapper = document.createElement('div')
    this.wrapper.className = 'ag-wrapper ag-input-wrapper ag-checkbox-input-wrapper'
    this.input = document.createElement('input')
    this.input.type = 'checkbox'
    this.input.className = 'ag-input-field-input ag-checkbox-input'
    this.input.tabIndex = -1
    this.input.setAttribute('aria-label', '全选')
    this.wrapper.appendChild(this.input)
    this.gui.appendChild(this.wrapper)
    this.input.addEventListener('click', this.onClick)
    this.stopListening = params.counts.onChange(() => this.draw())
    this.draw()
  }

  getGui(): HTMLElement {
    return this.gui
  }

  refresh(params: SelectAllHeaderParams): boolean {
    this.params = params
    this.draw()
    return true
  }

  destroy(): void {
    this.input.removeEventListener('click', this.onClick)
    this.stopListening?.()
  }

  private draw(): void {
    const state = this.params.counts.state()
    const disabled = !this.params.counts.anySelectable()
    this.input.checked = state === true
    this.input.indeterminate = state === null
    this.input.disabled = disabled
    this.wrapper.classList.toggle('ag-checked', state === true)
    this.wrapper.classList.toggle('ag-indeterminate', state === null)
    this.wrapper.classList.toggle('ag-disabled', disabled)
  }

  // As the grid's own box: all selected clears the selection, else all are selected.
  private readonly onClick = (): void => {
    const { api, counts } = this.params
    if (counts.toggle) counts.toggle()
    else if (counts.state() === true) api.deselectAll('all', 'uiSelectAll')
    else api.selectAll('all', 'uiSelectAll')
    this.draw()
  }
}
