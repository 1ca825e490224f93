// The grid library as the lists use it: the modules they need, the theme from
// the palette variables, the Chinese texts and the options every grid shares.
import {
  CellStyleModule,
  ClientSideRowModelApiModule,
  ClientSideRowModelModule,
  ColumnApiModule,
  CustomFilterModule,
  InfiniteRowModelModule,
  LocaleModule,
  ModuleRegistry,
  RenderApiModule,
  RowApiModule,
  RowSelectionModule,
  RowStyleModule,
  TooltipModule,
  ValidationModule,
  themeQuartz,
  type ColDef,
  type GridOptions,
  type Module,
} from 'ag-grid-community'
import { AG_GRID_LOCALE_CN } from '@ag-grid-community/locale'
import type { RowRecord } from './columns'
import { rowIdOf } from './rowMenu'

export const GRID_MODULES: Module[] = [
  ClientSideRowModelModule,
  ClientSideRowModelApiModule,
  InfiniteRowModelModule,
  RowApiModule,
  RenderApiModule,
  ColumnApiModule,
  RowSelectionModule,
  CustomFilterModule,
  RowStyleModule,
  CellStyleModule,
  TooltipModule,
  LocaleModule,
]

let registered = false

/** Registers the grid modules once per page; the validation module only in development. */
export function registerGridModules(): void {
  if (registered) return
  registered = true
  ModuleRegistry.registerModules(import.meta.env.DEV ? [...GRID_MODULES, ValidationModule] : GRID_MODULES)
}

export const NO_ROWS_TEXT = '暂无数据'

export const gridTheme = themeQuartz.withParams({
  iconSize: 12,
  fontSize: 'var(--font-size-13)',
  fontFamily: 'system-ui',
  // Without a palette entry of its own, the list text follows the cell text.
  backgroundColor: 'var(--tableBgColor)',
  foregroundColor: 'var(--tableColor, var(--tableCellTextColor))',
  headerBackgroundColor: 'var(--tableHeaderBgColor)',
  headerTextColor: 'var(--tableHeaderTextColor)',
  cellTextColor: 'var(--tableCellTextColor)',
  headerColumnResizeHandleColor: 'var(--tableHeadResizeColor)',
  checkboxCheckedBackgroundColor: 'var(--tableBlueColor)',
  checkboxCheckedBorderColor: 'var(--tableBlueColor)',
  checkboxIndeterminateBackgroundColor: 'var(--tableBlueColor)',
  checkboxIndeterminateBorderColor: 'var(--tableBlueColor)',
  rowHoverColor: 'var(--tableRowHoverColor)',
  selectedRowBackgroundColor: 'transparent',
})

/** How long a pushed change waits for others to join it on their way into a list. */
export const TRANSACTION_WAIT_MS = 100

export const ROW_CLICKED_CLASS = 'ag-row-clicked'

/** The options every grid of the lists is created with. */
export function baseGridOptions(): GridOptions<RowRecord> {
  return {
    theme: gridTheme,
    loadThemeGoogleFonts: false,
    localeText: AG_GRID_LOCALE_CN,
    headerHeight: 30,
    rowHeight: 30,
    // Pushes arrive as transactions of thousands of rows in a burst: animating
    // them and re-sorting every row cost more than the rest of the page.
    animateRows: false,
    deltaSort: true,
    // Drawing a row costs milliseconds here and a push burst redraws every
    // drawn row: draw only a few beyond the visible ones.
    rowBuffer: 2,
    suppressCellFocus: true,
    suppressScrollOnNewData: true,
    suppressDragLeaveHidesColumns: true,
    enableContentVisibilityAuto: true,
    asyncTransactionWaitMillis: TRANSACTION_WAIT_MS,
    tooltipShowDelay: 100,
    tooltipHideDelay: 20_000,
    // Cells say nothing on hover unless their column cuts their text.
    tooltipShowMode: 'whenTruncated',
    overlayNoRowsTemplate: `<span class="ag-overlay-no-rows-center">${NO_ROWS_TEXT}</span>`,
    defaultColDef: { flex: 1, cellDataType: false, sortable: true },
    rowClassRules: { [ROW_CLICKED_CLASS]: (p) => p.data?.isClicked === true },
    getRowId: (p) => rowIdOf(p.data),
  }
}

const ALWAYS = () => true

/**
 * A column's fixed classes as class rules that always hold. The grid takes a
 * cell's fixed classes off and puts them back whenever its value changes; each
 * of those is a class change the engine restyles the cell for (a new row on
 * top of 委托查询 restyled half the cells in view twice). A rule that still
 * holds leaves the cell's classes as they are.
 */
export function withSteadyClasses<T extends ColDef<RowRecord>>(col: T): T {
  const { cellClass } = col
  if (typeof cellClass !== 'string' && !Array.isArray(cellClass)) return col
  const rules: Record<string, (p: unknown) => boolean> = {}
  for (const name of (Array.isArray(cellClass) ? cellClass : [cellClass]).flatMap((c) => c.split(' ')))
    if (name.trim() !== '') rules[name] = ALWAYS
  const { cellClass: _fixed, ...rest } = col
  return { ...rest, cellClassRules: { ...(col.cellClassRules ?? {}), ...rules } } as T
}
