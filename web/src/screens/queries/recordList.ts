// The rows of an order or deal list: loaded from the trade cache when the list
// becomes active (and on search, refresh and a change of its options), then
// kept current by the pushed batches while it stays active.
import { ref, shallowRef, type Ref, type ShallowRef } from 'vue'
import type { RowRecord } from '../../components/grid/columns'
import { probeMark, timed } from '../../core/automationProbe'
import { createKeyedRowModel, type KeyedRowModel } from '../../core/keyedRowModel'
import type { RowTransaction } from '../../components/grid/GridView.vue'
import { failureText } from '../../core/linkClient'
import type { RecordQueryOptions } from '../../core/tradeCache'

export type RecordKind = 'orders' | 'deals'

/** The page event after an account switch, when lists subscribe again (the session's name). */
export const ACCOUNT_SWITCHED = 'account-switched'

export interface SortParms {
  field: string
  order: string
}

export const ORDER_SORT: SortParms = { field: 'entrustTime', order: 'descending' }
export const DEAL_SORT: SortParms = { field: 'dealTime', order: 'descending' }
/** Deal records of these statuses are deals; the others are not shown. */
export const DEAL_STATUSES: readonly number[] = [1, 2]

export interface RecordListConfig {
  /** The order channel shown; none: every channel. */
  channel?: unknown
  /** Order statuses shown (orders only); empty: all. */
  status?: readonly unknown[] | null
  /** Field → value a row must have; null or empty values are ignored. */
  options?: Record<string, unknown> | null
  sortParms?: SortParms | null
}

export interface RecordGrid {
  /** The grid's own interface; none until the grid is ready. */
  api?: unknown
  applyUpdate(transaction: RowTransaction, async?: boolean): void
  refreshTable(colId?: string): void
  /** Empties the grid ahead of a whole new list in `rows`. */
  clearRows?(): void
}

export interface RecordListDeps {
  kind: RecordKind
  config: () => RecordListConfig
  cache: {
    queryRecords(kind: RecordKind, options: RecordQueryOptions, onFirstRows?: (head: unknown[]) => void): Promise<unknown[]>
  }
  grid: () => RecordGrid | null | undefined
  /** Where a failed load is shown (the order lists); deal lists stay silent. */
  showError?: (text: string) => void
  /**
   * Settles once the pushes already applied to the list are in the cache: the
   * list's writes run behind its pushes, and a read that overtook them would
   * drop those records from the list it answers. Null when nothing is on its
   * way: the read then goes out at once, while the screen is still being built.
   */
  written?: () => Promise<void> | null
}

export interface RecordList {
  rows: ShallowRef<RowRecord[]>
  loading: Ref<boolean>
  keyword: Ref<string>
  isActive(): boolean
  /** Starts following pushes and loads; stops and forgets the model when off. */
  setActive(active: boolean): void
  load(): Promise<void>
  search(text: string): Promise<void>
  refresh(): Promise<void>
  /** A delivered batch of order (or deal) push items. */
  onPush(items: unknown): void
  getModel(): KeyedRowModel
  /** Settles when no load is running: the rows are the whole list. */
  complete(): Promise<void>
}

const none = (value: unknown): boolean => value === null || value === undefined || value === ''

/** The `options` entries that take part (value neither null nor empty). */
export function activeOptions(options: Record<string, unknown> | null | undefined): [string, unknown][] {
  if (!options || typeof options !== 'object') return []
  return Object.entries(options).filter(([, value]) => !none(value))
}

/** Whether a record belongs in a list of this kind and configuration. */
export function recordMatches(record: RowRecord, kind: RecordKind, config: RecordListConfig): boolean {
  for (const [field, value] of activeOptions(config.options)) {
    if (record[field] !== value) return false
  }
  if (!none(config.channel) && record.channel !== config.channel) return false
  const statuses = kind === 'deals' ? DEAL_STATUSES : (config.status ?? [])
  if (statuses.length > 0 && !statuses.includes(record.status as never)) return false
  return true
}

function sortOf(kind: RecordKind, config: RecordListConfig): SortParms {
  return config.sortParms ?? (kind === 'deals' ? DEAL_SORT : ORDER_SORT)
}

/** The trade-cache query of a load. */
export function recordQuery(kind: RecordKind, config: RecordListConfig, keyword: string): RecordQueryOptions {
  const sort = sortOf(kind, config)
  const options = Object.fromEntries(activeOptions(config.options))
  return {
    keyword,
    sortField: sort.field,
    sort: sort.order,
    channel: none(config.channel) ? null : config.channel,
    status: kind === 'deals' ? [...DEAL_STATUSES] : [...(config.status ?? [])],
    options: Object.keys(options).length > 0 ? options : null,
  }
}

// A write that hangs must not keep a list from loading: past this the list
// reads what the cache has.
const WRITTEN_WAIT_LIMIT_MS = 3_000

async function withinLimit(settles: Promise<void>, limitMs: number): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined
  try {
    await Promise.race([settles.catch(() => {}), new Promise<void>((resolve) => (timer = setTimeout(resolve, limitMs)))])
  } finally {
    clearTimeout(timer)
  }
}

export function createRecordList(deps: RecordListDeps): RecordList {
  const { kind } = deps
  const rows = shallowRef<RowRecord[]>([])
  const loading = ref(false)
  const keyword = ref('')
  let active = false
  let loadNumber = 0
  let loadsRunning = 0
  // Batches that came while a load was on its way: the cache may have been
  // read before they were written, so they are applied over its answer.
  let held: unknown[][] = []
  let model = buildModel(deps.config())
  let waiting: (() => void)[] = []

  function complete(): Promise<void> {
    return loadsRunning === 0 ? Promise.resolve() : new Promise((resolve) => waiting.push(resolve))
  }

  function buildModel(config: RecordListConfig): KeyedRowModel {
    return createKeyedRowModel({ matches: (candidate) => recordMatches(candidate, kind, config) })
  }

  function applyToGrid(batch: unknown[]): void {
    const wasEmpty = model.count() === 0
    const changes = timed('list: keyed rows take the batch', () => model.applyRecords(batch))
    if (!changes.changed) return
    const grid = deps.grid()
    // Before the grid is ready its rows still come from the list's data.
    if (!grid || !grid.api) {
      rows.value = [...model.getRows()]
    } else if (wasEmpty) {
      // Into an empty list the rows go as a new list: the grid takes the
      // thousands of a burst's first batch that way in a fraction of the time
      // it takes them as added rows. Changes still queued for the grid are
      // dropped first, as the new list holds them.
      timed('list: grid cleared', () => grid.clearRows?.())
      timed('list: new rows', () => (rows.value = [...model.getRows()]))
    } else {
      timed('list: changes queued', () => grid.applyUpdate({ add: changes.add, update: changes.update, remove: changes.remove }))
    }
  }

  async function load(): Promise<void> {
    const number = ++loadNumber
    const config = deps.config()
    loadsRunning += 1
    loading.value = true
    // The head of a long list shows while the rest is read.
    let headShown = false
    const showHead = (head: unknown[]) => {
      if (number !== loadNumber) return
      headShown = true
      rows.value = head as RowRecord[]
      loading.value = false
    }
    try {
      // Pushes from here on are held; those before must be in the cache first.
      const written = deps.written?.()
      if (written) await withinLimit(written, WRITTEN_WAIT_LIMIT_MS)
      const records = (await deps.cache.queryRecords(kind, recordQuery(kind, config, keyword.value), showHead)) as RowRecord[]
      if (number !== loadNumber) return
      const next = buildModel(config)
      next.setRows(records)
      for (const batch of held) next.applyRecords(batch)
      held = []
      model = next
      // The head shown is replaced as a whole, not merged into.
      if (headShown) deps.grid()?.clearRows?.()
      rows.value = [...next.getRows()]
      probeMark('list model set', `${kind} ${String(config.status ?? '')}`)
    } catch (error) {
      if (number !== loadNumber) return
      // The rows stay as they were; what came meanwhile still reaches them.
      if (headShown) rows.value = [...model.getRows()]
      for (const batch of held) applyToGrid(batch)
      held = []
      deps.showError?.(failureText(error))
    } finally {
      loadsRunning -= 1
      if (number === loadNumber) loading.value = false
      if (loadsRunning === 0) {
        const done = waiting
        waiting = []
        for (const resolve of done) resolve()
      }
    }
  }

  function onPush(items: unknown): void {
    if (!active || !Array.isArray(items)) return
    if (loadsRunning > 0) {
      held.push(items)
      return
    }
    applyToGrid(items)
  }

  function setActive(on: boolean): void {
    if (on === active) return
    active = on
    if (on) {
      void load()
      return
    }
    // An answer still on its way is dropped: the next activation loads again.
    loadNumber += 1
    loading.value = false
    held = []
  }

  async function search(text: string): Promise<void> {
    keyword.value = text ?? ''
    await load()
  }

  async function refresh(): Promise<void> {
    deps.grid()?.refreshTable(kind === 'deals' ? DEAL_SORT.field : ORDER_SORT.field)
    await load()
  }

  return {
    rows,
    loading,
    keyword,
    isActive: () => active,
    setActive,
    load,
    search,
    refresh,
    onPush,
    getModel: () => model,
    complete,
  }
}
