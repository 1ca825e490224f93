// The batch-order preview: its grid id (the saved column layout is kept
// under it) and its columns.
import type { ValueFormatterParams } from 'ag-grid-community'
import type { ListColumn, RowRecord } from '../../components/grid/columns'
import { ERROR_COLOR } from '../../components/grid/formats'
import { errorCellRenderer } from '../../components/grid/orderColumns'
import { marketText, priceTypeText, sideText } from '../../trading/batchRows'

export const BATCH_GRID_ID = 'batch-order'
/** The preview-only field with what became of a sent row. */
export const OUTCOME_FIELD = 'outcome'

const shown = (format: (value: unknown) => string) => (p: ValueFormatterParams<RowRecord>) => format(p.value)

export function batchPreviewColumns(): ListColumn[] {
  const column = (field: string, headerName: string, extra: Partial<ListColumn>): ListColumn => ({
    field,
    colId: field,
    headerName,
    sortable: false,
    ...extra,
  })
  return [
    column('code', '证券代码', { pinned: 'left', width: 90 }),
    column('name', '证券名称', { pinned: 'left', width: 110 }),
    column('side', '方向', { pinned: 'left', width: 90, valueFormatter: shown(sideText) }),
    column('market', '市场', { width: 80, valueFormatter: shown(marketText) }),
    column('priceType', '价格条件', { width: 100, valueFormatter: shown(priceTypeText) }),
    column('price', '委托价格', { width: 100, type: 'rightAligned' }),
    column('quantity', '委托数量', { width: 100, type: 'rightAligned' }),
    // Takes the width the other columns leave in the 1,000 px dialog, so the
    // preview never scrolls sideways; the full text is the cell's hint.
    column(OUTCOME_FIELD, '下单结果', { flex: 1, minWidth: 80, cellRenderer: errorCellRenderer }),
    column('error', '备注', {
      pinned: 'right',
      width: 200,
      minWidth: 150,
      cellStyle: { color: ERROR_COLOR },
      cellRenderer: errorCellRenderer,
    }),
  ]
}
