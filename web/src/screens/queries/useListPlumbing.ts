// What the position, order and deal lists wire alike around their grid: the
// statistics and export icons of the header, the context menu's order form,
// and (orders and deals) the record list with its pushes and loading.
import { ElMessage } from 'element-plus'
import { nextTick, onBeforeUnmount, onMounted, ref, watch } from 'vue'
import type { ListColumn, RowRecord } from '../../components/grid/columns'
import type { ExportColumn } from '../../core/fileExport'
import { linkClient } from '../../core/linkClient'
import { pageBus } from '../../core/pageBus'
import { CommandCode } from '../../core/protocol'
import { fillOrderForm } from './formFill'
import { exportRows, statisticsLines, type StatisticsLine } from './listTools'
import {
  ACCOUNT_SWITCHED,
  createRecordList,
  type RecordGrid,
  type RecordKind,
  type RecordList,
  type RecordListConfig,
} from './recordList'

export interface ToolGrid {
  getExportColumns(): ExportColumn[]
  getExportData(): RowRecord[]
}

/** What a list's header searches, refreshes, sums up and exports. */
export interface ListSource {
  search(text: string): unknown
  refresh(): unknown
  /** The rows the statistics sum up. */
  shownRows(): readonly RowRecord[]
  /** The rows exported; the grid's own export data unless given. */
  exportData?(): unknown[]
  /** Settles once the whole list is in: a long list shows its head first. */
  complete?(): Promise<void>
}

export interface ListHeadToolsDeps {
  columns: () => readonly ListColumn[]
  grid: () => ToolGrid | null | undefined
  source: () => ListSource
  tableName: () => string
}

const showError = (text: string) => void ElMessage.error(text)

/** The statistics dialog and the export of the header's icons. */
export function useListHeadTools(deps: ListHeadToolsDeps) {
  const statisticsShown = ref(false)
  const statistics = ref<StatisticsLine[]>([])

  // Figures and files cover the whole list, never the head shown while the rest is read.
  async function whole(): Promise<void> {
    const source = deps.source()
    if (!source.complete) return
    await source.complete()
    await nextTick()
  }

  async function onStatistics(): Promise<void> {
    await whole()
    statistics.value = statisticsLines(deps.columns(), deps.source().shownRows())
    statisticsShown.value = true
  }

  async function onExport(): Promise<void> {
    await whole()
    const g = deps.grid()
    if (!g) return
    const source = deps.source()
    await exportRows(deps.tableName(), g.getExportColumns(), source.exportData ? source.exportData() : g.getExportData(), showError)
  }

  return { statisticsShown, statistics, onStatistics, onExport }
}

/** A context-menu choice: its row into the order form of its action. */
export function onMenuSelect(choice: { action: number | string; data: RowRecord | null }): void {
  void fillOrderForm(choice.data, choice.action)
}

export interface LiveRecordListDeps {
  kind: RecordKind
  id: () => string
  config: () => RecordListConfig
  active: () => boolean
  options: () => Record<string, unknown> | null
  grid: () => LiveGrid | null | undefined
  /** Where a failed load is shown; none: the rows stay and nothing is said. */
  showError?: (text: string) => void
  /** Anything else to listen to again after an account switch. */
  alsoSubscribe?: () => void
}

export interface LiveGrid extends RecordGrid {
  getAllRowData(): RowRecord[]
}

export interface LiveRecordList extends RecordList {
  /** The grid's rows, the list's own before the grid is there. */
  shownRows(): readonly RowRecord[]
}

const PUSHES: Record<RecordKind, string> = {
  orders: CommandCode.PUSH_ORDER_UPDATE,
  deals: CommandCode.PUSH_ORDER_DEAL,
}

/**
 * A record list of the trade cache with its push handler, set again after an
 * account switch and taken off with the list; the list loads while active
 * and again when its options change.
 */
export function useLiveRecordList(deps: LiveRecordListDeps): LiveRecordList {
  const list = createRecordList({
    kind: deps.kind,
    config: deps.config,
    cache: linkClient.cache,
    written: () => linkClient.deliveredWritten(),
    grid: deps.grid,
    showError: deps.showError,
  })
  const push = PUSHES[deps.kind]

  function subscribe(): void {
    linkClient.on(push, deps.id(), list.onPush)
    deps.alsoSubscribe?.()
  }

  subscribe()
  onMounted(() => pageBus.on(ACCOUNT_SWITCHED, subscribe))
  onBeforeUnmount(() => {
    pageBus.off(ACCOUNT_SWITCHED, subscribe)
    linkClient.off(push, deps.id())
    list.setActive(false)
  })

  watch(deps.active, (on) => list.setActive(on), { immediate: true })
  watch(
    () => JSON.stringify(deps.options() ?? null),
    () => {
      if (list.isActive()) void list.load()
    },
  )
  return { ...list, shownRows: () => deps.grid()?.getAllRowData() ?? list.getModel().getRows() }
}
