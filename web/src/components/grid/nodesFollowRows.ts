// A windowed grid's loaded rows moved to their new places as they are, for a
// change of the list that shifts them (a new order on top of a list in view).
//
// The grid's infinite row model ties its row nodes to places in the list: asked
// for its blocks again, every drawn row takes another row and rewrites all its
// cells, and drawing a full window of rewritten rows is what held the page
// after each batch. Here each loaded node keeps its row and goes to the row's
// new place, as the grid's own list of all rows moves its nodes: a drawn row
// is then moved, not rewritten, and only rows new to the loaded places are
// drawn afresh.
//
// This reaches into the grid's row model (its cache of blocks and their nodes);
// where those do not look as expected, or a block is still loading, it does
// nothing and says so, and the caller asks for the blocks again.
import { RowNode, type GridApi, type IRowNode } from 'ag-grid-community'
import type { RowRecord } from './columns'

interface Block {
  state: string
  startRow: number
  endRow: number
  rowNodes: IRowNode<RowRecord>[]
}

interface Beans {
  rowModel?: { getType?: () => string; infiniteCache?: { blocks?: Record<string, Block> } | null }
  selectionSvc?: {
    updateRowSelectable?: (node: IRowNode<RowRecord>) => void
    createDaemonNode?: (node: IRowNode<RowRecord>) => unknown
    syncInRowNode?: (node: IRowNode<RowRecord>, daemon: unknown) => void
  }
}

// The internals a node is moved with.
interface MovableNode extends IRowNode<RowRecord> {
  beans?: Beans
  setRowIndex(index: number | null): void
  setRowTop(top: number | null): void
  setRowHeight(height: number): void
  setDataAndId(data: RowRecord | undefined, id: string | undefined): void
  setId(id: string | undefined): void
  createDataChangedEvent(data: RowRecord | undefined, oldData: RowRecord | undefined, update: boolean): object
  __localEventService?: { dispatchEvent(event: object): void }
  _destroy(fadeOut: boolean): void
}

/**
 * The node takes another row as the grid's own `setDataAndId` gives it one,
 * but told to its drawn row as an update: only the cells whose shown value
 * differs are written again. Two orders share most of their cells' text
 * (market, channel, empty cancel fields), and writing every cell of the new
 * rows was most of a batch's flush. Where the grid lacks what this needs, the
 * row is written whole.
 */
function takeRowAsUpdate(node: MovableNode, row: RowRecord, id: string): void {
  const selectionSvc = node.beans?.selectionSvc
  if (
    typeof node.setId !== 'function' ||
    typeof node.createDataChangedEvent !== 'function' ||
    (selectionSvc && (typeof selectionSvc.createDaemonNode !== 'function' || typeof selectionSvc.syncInRowNode !== 'function'))
  ) {
    node.setDataAndId(row, id)
    return
  }
  const daemon = selectionSvc?.createDaemonNode!(node)
  const oldData = node.data
  node.data = row
  node.setId(id)
  selectionSvc?.syncInRowNode!(node, daemon)
  node.__localEventService?.dispatchEvent(node.createDataChangedEvent(row, oldData, true))
}

function loadedBlocks(api: GridApi<RowRecord>): { beans: Beans; blocks: Block[] } | null {
  let beans: Beans | undefined
  api.forEachNode((node) => {
    beans ??= (node as MovableNode).beans
  })
  const model = beans?.rowModel
  if (!beans || model?.getType?.() !== 'infinite') return null
  const blocks = Object.values(model.infiniteCache?.blocks ?? {})
  if (blocks.length === 0) return null
  for (const block of blocks) {
    const { state, startRow, endRow, rowNodes } = block
    if (state !== 'loaded' || !Number.isInteger(startRow) || endRow - startRow !== rowNodes?.length) return null
  }
  return { beans, blocks }
}

interface Place {
  nodes: MovableNode[]
  at: number
  index: number
  row: RowRecord | undefined
  node: MovableNode | undefined
  // the node takes another row: its drawn row is written again
  rewrite: boolean
}

/**
 * Puts the grid's loaded nodes where `slice` now shows their rows (a list of
 * `count`), and gives the grid `gridCount` rows; the grid then draws from the
 * nodes it has. A row new to the drawn places takes the node of a drawn row
 * that goes out of them, so that its drawn row is written again rather than
 * made and another let go; other new rows get nodes of their own. Says
 * whether it could: if not, nothing changed.
 */
export function moveLoadedNodes(
  api: GridApi<RowRecord>,
  slice: (start: number, end: number) => RowRecord[],
  count: number,
  gridCount: number,
  idOf: (row: RowRecord) => string,
): boolean {
  const found = loadedBlocks(api)
  if (!found) return false
  const { beans, blocks } = found
  const byId = new Map<string, MovableNode>()
  for (const block of blocks)
    for (const node of block.rowNodes as MovableNode[]) if (node.id !== undefined && node.data !== undefined) byId.set(node.id, node)
  // each row's place, with its node where the row had one
  const leaving = new Set(byId.values())
  const placeOf = new Map<MovableNode, Place>()
  const places: Place[] = []
  for (const block of blocks) {
    const rows = slice(block.startRow, Math.min(block.endRow, count))
    const nodes = block.rowNodes as MovableNode[]
    for (let at = 0; at < nodes.length; at++) {
      const row = rows[at]
      let node = row === undefined ? undefined : byId.get(idOf(row))
      if (node && leaving.has(node)) leaving.delete(node)
      else node = undefined
      const place: Place = { nodes, at, index: block.startRow + at, row, node, rewrite: false }
      if (node) placeOf.set(node, place)
      places.push(place)
    }
  }
  // drawn nodes whose rows go out of the drawn places, for the rows that come in
  const drawn = (api.getRenderedNodes() as MovableNode[]).filter((node) => node.data !== undefined && node.rowIndex !== null)
  const first = Math.min(...drawn.map((node) => node.rowIndex!))
  const last = Math.max(...drawn.map((node) => node.rowIndex!))
  const inDrawn = (index: number) => index >= first && index <= last
  const donors = drawn.filter((node) => {
    const place = placeOf.get(node)
    return place === undefined ? leaving.has(node) : !inDrawn(place.index)
  })
  for (const place of places) {
    if (donors.length === 0) break
    if (place.node || place.row === undefined || !inDrawn(place.index)) continue
    const donor = donors.pop()!
    const left = placeOf.get(donor)
    if (left) left.node = undefined
    leaving.delete(donor)
    place.node = donor
    place.rewrite = true
  }
  for (const { nodes, at, index, row, node: moved, rewrite } of places) {
    const was = nodes[at]!
    const rowHeight = was.rowHeight ?? 0
    let node = moved
    if (!node) {
      // a place without a row keeps its empty node; a row new to the loaded
      // places gets a node of its own, as a block's answer gives it
      if (row === undefined && was.data === undefined) continue
      if (was.data === undefined) was._destroy(false)
      node = new RowNode(beans as never) as unknown as MovableNode
      node.setRowHeight(rowHeight)
      node.setDataAndId(row, row === undefined ? undefined : String(index))
      beans.selectionSvc?.updateRowSelectable?.(node)
    } else if (rewrite) {
      takeRowAsUpdate(node, row!, String(index))
      beans.selectionSvc?.updateRowSelectable?.(node)
    } else if (node.data !== row) {
      // the same order changed: only its changed cells are written
      node.updateData(row!)
    }
    node.setRowIndex(index)
    node.setRowTop(rowHeight * index)
    nodes[at] = node
  }
  // nodes whose rows left the loaded places
  for (const node of leaving) node._destroy(false)
  api.setRowCount(gridCount, true)
  return true
}
