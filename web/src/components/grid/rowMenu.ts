// The row context menu's entries, by the row's business type, and the row
// identity the grid keys its rows by.
import { BusinessType } from '../../trading/constants'
import type { RowRecord } from './columns'

export interface RowMenuEntry {
  label: string
  action: number | string
  style?: 'buy' | 'sell'
}

export function rowMenuEntries(row: RowRecord | null | undefined): RowMenuEntry[] {
  const type = row?.businessType
  if (type === undefined || type === null || Number(type) === BusinessType.STOCK || Number(type) === BusinessType.BOND) {
    return [
      { label: '买入', action: 1, style: 'buy' },
      { label: '卖出', action: 2, style: 'sell' },
    ]
  }
  if (Number(type) === BusinessType.ALLOTMENT) return [{ label: '配售', action: 'Allotment' }]
  if (Number(type) === BusinessType.BOND_SWAP_STOCK) return [{ label: '债转股', action: 'BondSwapStock' }]
  return []
}

/** The record's id, else code + "." + market; prefixed by its cluster when it names one. */
export function rowIdOf(row: RowRecord | null | undefined): string {
  const data = row ?? {}
  const id = data.id
  const own = id !== null && id !== undefined ? String(id) : `${String(data.code)}.${String(data.market)}`
  const cluster = data._cluster
  return cluster !== null && cluster !== undefined ? `${String(cluster)}:${own}` : own
}

/**
 * Row marking: clears every other row's mark, flips the clicked one's, and
 * gives the rows whose mark changed.
 */
export function toggleRowMark(rows: Iterable<RowRecord>, clicked: RowRecord): { mark: boolean; changed: RowRecord[] } {
  const changed: RowRecord[] = []
  for (const row of rows) {
    if (row !== clicked && row.isClicked) {
      row.isClicked = false
      changed.push(row)
    }
  }
  const mark = !clicked.isClicked
  clicked.isClicked = mark
  changed.push(clicked)
  return { mark, changed }
}
