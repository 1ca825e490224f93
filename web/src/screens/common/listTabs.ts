// One tab of the day's order or deal lists under a trading screen.
import type { ListColumn } from '../../components/grid/columns'

export interface ListTab {
  label: string
  name: string
  list: 'orders' | 'deals'
  id: string
  tableName: string
  channel: number
  /** Order statuses shown; empty: every status (deal lists choose their own). */
  status: number[]
  columns: ListColumn[]
  /** Left out, the list's own default holds. */
  showMenu?: boolean
  cancelable?: boolean
  selectable?: boolean
  doubleClick?: boolean
}
