// What the position, order and deal lists wire alike around their grid: the
// statistics and export icons of the header, the context menu's order form,
// and (orders and deals) the push handler and loading of a record list.
import { ElMessage } from 'element-plus'
import { nextTick, onBeforeUnmount, onMounted, ref, watch } from 'vue'
import type { ListColumn, RowRecord } from '../../components/grid/columns'
import type { ExportColumn } from '../../core/fileExport'
import { linkClient } from '../../core/linkClient'
import { pageBus } from '../../core/pageBus'
import { fillOrderForm } from './formFill'
import { exportRows, statisticsLines, type StatisticsLine } from './listTools'
import { ACCOUNT_SWITCHED, type RecordList } from './recordList'

export interface ToolGrid {
  getExportColumns(): ExportColumn[]
  getExportData(): RowRecord[]
}

export interface ListHeadToolsDeps {
  columns: () => readonly ListColumn[]
  grid: () => ToolGrid | null | undefined
  /** The rows the statistics sum up. */
  rows: () => readonly RowRecord[]
  /** The rows exported; the grid's own export data unless given. */
  exportData?: () => unknown[]
  tableName: () => string
  showError?: (text: string) => void
  /** Settles once the whole list is in: a long list shows its head first. */
  complete?: () => Promise<void>
}

/** The statistics dialog and the export of the header's icons. */
export function useListHeadTools(deps: ListHeadToolsDeps) {
  const showError = deps.showError ?? ((text: string) => void ElMessage.error(text))
  const statisticsShown = ref(false)
  const statistics = ref<StatisticsLine[]>([])

  // Figures and files cover the whole list, never the head shown while the rest is read.
  async function whole(): Promise<void> {
    if (!deps.complete) return
    await deps.complete()
    await nextTick()
  }

  async function onStatistics(): Promise<void> {
    await whole()
    statistics.value = statisticsLines(deps.columns(), deps.rows())
    statisticsShown.value = true
  }

  async function onExport(): Promise<void> {
    await whole()
    const g = deps.grid()
    if (!g) return
    await exportRows(deps.tableName(), g.getExportColumns(), deps.exportData ? deps.exportData() : g.getExportData(), showError)
  }

  return { statisticsShown, statistics, onStatistics, onExport }
}

/** A context-menu choice: its row into the order form of its action. */
export function onMenuSelect(choice: { action: number | string; data: RowRecord | null }): void {
  void fillOrderForm(choice.data, choice.action)
}

export interface RecordListPushesDeps {
  id: () => string
  /** The push command whose items the list takes. */
  push: string
  active: () => boolean
  options: () => Record<string, unknown> | null
  /** Anything else to listen to again after an account switch. */
  alsoSubscribe?: () => void
}

/**
 * The list's push handler, set again after an account switch and taken off
 * with the list; the list loads while active and again when its conditions
 * change.
 */
export function useRecordListPushes(list: RecordList, deps: RecordListPushesDeps): void {
  function subscribe(): void {
    linkClient.on(deps.push, deps.id(), list.onPush)
    deps.alsoSubscribe?.()
  }

  subscribe()
  onMounted(() => pageBus.on(ACCOUNT_SWITCHED, subscribe))
  onBeforeUnmount(() => {
    pageBus.off(ACCOUNT_SWITCHED, subscribe)
    linkClient.off(deps.push, deps.id())
    list.setActive(false)
  })

  watch(deps.active, (on) => list.setActive(on), { immediate: true })
  watch(
    () => JSON.stringify(deps.options() ?? null),
    () => {
      if (list.isActive()) void list.load()
    },
  )
}
