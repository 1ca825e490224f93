// What both import dialogs hold while their screen lives: the imported rows,
// what became of each sent row, the notes on reading the file, the shown
// tab, the progress line and the running row id. The row's shape is passed in.
import { ElMessage } from 'element-plus'
import { computed, ref, shallowRef, type Ref } from 'vue'
import type { RowRecord } from '../../components/grid/columns'
import { chooseImportFile, readImportFile } from '../../core/importFile'
import { failureText } from '../../core/linkClient'
import { useBackgroundTasksStore } from '../../stores/backgroundTasks'
import { useSettingStore } from '../../stores/setting'
import { isSendable, outcomeText, type RowOutcome } from '../../trading/batchOutcomes'
import { batchQueryCode } from '../../trading/requests'
import type { ImportFileDeps } from './importRun'
import type { TemplateDeps } from './templates'

export const TAB_PREVIEW = 'preview'

export interface ImportRowShape<R> {
  isValid(row: R): boolean
  idOf(row: R): number
  /** The row as the preview shows it, with the text of what became of it. */
  withOutcome(row: R, outcome: string): RowRecord
}

export function useImportDialog<R>(firstTab: string, shape: ImportRowShape<R>) {
  const settingStore = useSettingStore()
  const tasks = useBackgroundTasksStore()

  const rows = ref([]) as Ref<R[]>
  /** What became of each sent row, by row id; a new import starts afresh. */
  const outcomes = shallowRef(new Map<number, RowOutcome>())
  const notes = ref<string[]>([])
  const activeTab = ref(firstTab)
  const importing = ref(false)
  const progressText = ref('')
  const progressPercent = ref(0)
  let nextRowId = 0

  const outcomeOf = (row: R) => outcomes.value.get(shape.idOf(row))
  const validCount = computed(() => rows.value.filter(shape.isValid).length)
  const errorCount = computed(() => rows.value.length - validCount.value)
  // Rows placed, in flight or of unknown outcome are never sent again.
  const sendable = computed(() => rows.value.filter((row) => shape.isValid(row) && isSendable(outcomeOf(row))))
  const previewRows = computed(() => rows.value.map((row) => shape.withOutcome(row, outcomeText(outcomeOf(row)))))

  /** What the dialog's frame shows of the import. */
  const frame = computed(() => ({
    rows: previewRows.value,
    notes: notes.value,
    importing: importing.value,
    progressText: progressText.value,
    progressPercent: progressPercent.value,
  }))

  function record(id: number, outcome: RowOutcome | null): void {
    const next = new Map(outcomes.value)
    if (outcome) next.set(id, outcome)
    else next.delete(id)
    outcomes.value = next
  }

  function clear(): void {
    rows.value = []
    notes.value = []
    outcomes.value = new Map()
  }

  function progress(text: string, percent: number): void {
    progressText.value = text
    progressPercent.value = percent
  }

  function templateDeps(): TemplateDeps {
    return {
      exportPath: settingStore.setting.exportPath,
      addTask: (task, name, type) => tasks.add(task, name, type),
      updateProgress: (name, percent) => tasks.updateProgress(name, percent),
      showError: (text) => void ElMessage.error(text),
    }
  }

  function fileDeps<Q>(): ImportFileDeps<Q> {
    return {
      read: readImportFile,
      queryCodes: (queryList) => batchQueryCode({ queryList }),
      maxBatchCount: settingStore.setting.maxBatchCount,
      nextId: () => nextRowId++,
    }
  }

  /** Picks a file and shows what `run` imports from it; a null result leaves the preview as it was. */
  async function importWith(run: (path: string) => Promise<{ rows: R[]; notes: string[] } | null>): Promise<void> {
    if (importing.value) return
    let path: string | null
    try {
      path = await chooseImportFile()
    } catch (error) {
      ElMessage.error(failureText(error))
      return
    }
    if (!path) return
    importing.value = true
    try {
      const result = await run(path)
      if (result) {
        rows.value = result.rows
        notes.value = result.notes
        outcomes.value = new Map()
        activeTab.value = TAB_PREVIEW
      }
    } finally {
      importing.value = false
    }
  }

  return {
    rows,
    outcomes,
    activeTab,
    importing,
    validCount,
    errorCount,
    sendable,
    frame,
    record,
    clear,
    progress,
    templateDeps,
    fileDeps,
    importWith,
  }
}
