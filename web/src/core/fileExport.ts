// Saving lists, templates and tables as CSV or xlsx files in places the user
// picks. Paths picked in the dialogs join the native file scope, so the writes
// below go to absolute paths without a base directory.
import { SheetWriter, type SheetInbound, type SheetOutbound } from '../workers/sheetWriter'
import { errorText, invoke } from './bridge'

export interface ExportValueParams {
  value: unknown
  row: Record<string, unknown>
  colDef: ExportColumn
  rowIndex: number
}

/** A grid column as the exports see it. */
export interface ExportColumn {
  field: string
  headerName?: string
  exportValueFormatter?: (params: ExportValueParams) => unknown
  /** A function of the value, or a table from value to exported text. */
  exportEnumMap?: ((value: unknown) => unknown) | Record<string, unknown> | Map<unknown, unknown>
}

export type ExportResult = { success: true; path: string } | { error: string }

export interface ExportRequest {
  data: unknown[]
  fields?: ExportColumn[]
  filePath: string
}

const BOM = '\uFEFF'
const CHUNK_ROWS = 1000
// The row-number column of the grids.
const INDEX_FIELD = 'index'
// The framework's base-directory number of the user's desktop.
const DESKTOP_DIR = 18

/** The prefix followed by the local date as yyyymmdd. */
export function defaultFileName(prefix: string, date: Date = new Date()): string {
  const mm = String(date.getMonth() + 1).padStart(2, '0')
  const dd = String(date.getDate()).padStart(2, '0')
  return `${prefix}${date.getFullYear()}${mm}${dd}`
}

async function desktopFolder(): Promise<string> {
  try {
    const dir = await invoke<unknown>('plugin:path|resolve_directory', { directory: DESKTOP_DIR })
    return typeof dir === 'string' ? dir : ''
  } catch (error) {
    console.error('[export] desktop folder unknown:', errorText(error))
    return ''
  }
}

async function chooseSaveFile(prefix: string, extension: string, folder?: string): Promise<string | null> {
  const fileName = `${defaultFileName(prefix)}.${extension}`
  const dir = folder || (await desktopFolder())
  try {
    const picked = await invoke<unknown>('plugin:dialog|save', {
      options: {
        defaultPath: dir ? `${dir}/${fileName}` : fileName,
        filters: [{ name: fileName, extensions: [extension] }],
      },
    })
    return typeof picked === 'string' && picked !== '' ? picked : null
  } catch (error) {
    console.error('[export] save dialog failed:', errorText(error))
    return null
  }
}

/** The save dialog for a CSV file named after the prefix and today; null when cancelled. */
export function chooseCsvFile(prefix: string, folder?: string): Promise<string | null> {
  return chooseSaveFile(prefix, 'csv', folder)
}

/** The save dialog for an xlsx file named after the prefix and today; null when cancelled. */
export function chooseSpreadsheetFile(prefix: string, folder?: string): Promise<string | null> {
  return chooseSaveFile(prefix, 'xlsx', folder)
}

/** The open dialog for one folder; null when cancelled or failed. */
export async function chooseFolder(defaultPath?: string): Promise<string | null> {
  try {
    const picked = await invoke<unknown>('plugin:dialog|open', {
      options: { directory: true, multiple: false, defaultPath: defaultPath || undefined },
    })
    const path = Array.isArray(picked) ? picked[0] : picked
    return typeof path === 'string' && path !== '' ? path : null
  } catch (error) {
    console.error('[export] folder dialog failed:', errorText(error))
    return null
  }
}

function hasOwn(object: object, key: PropertyKey): boolean {
  return Object.prototype.hasOwnProperty.call(object, key)
}

/** What a column exports for one row: formatter, else enum map, else 是/否 for booleans, else the value. */
export function exportedValue(column: ExportColumn, row: Record<string, unknown>, rowIndex: number): unknown {
  const value = row[column.field]
  if (column.exportValueFormatter) return column.exportValueFormatter({ value, row, colDef: column, rowIndex })
  const map = column.exportEnumMap
  if (typeof map === 'function') return map(value)
  if (map instanceof Map) return map.has(value) ? map.get(value) : value
  // Own entries only: a value such as "constructor" must not pick up Object's members.
  if (map) return hasOwn(map, String(value)) ? map[String(value)] : value
  if (typeof value === 'boolean') return value ? '是' : '否'
  return value
}

/** One CSV cell: empty for null, undefined and ""; quoted when it holds a comma, quote or line break. */
export function csvCell(value: unknown): string {
  if (value === null || value === undefined || value === '') return ''
  const text = String(value)
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text
}

function exportColumns(fields: ExportColumn[] | undefined): ExportColumn[] {
  return (fields ?? []).filter((c) => c.field !== INDEX_FIELD)
}

function columnTitle(column: ExportColumn): string {
  return column.headerName ?? column.field ?? ''
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function yieldToPage(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0))
}

// Work between two turns of the page: well inside the 50 ms a page may hold
// the thread, yet few enough turns that their waits (a timer nested in
// timers waits at least 4 ms) stay a small part of a long export.
const SLICE_MS = 30

/**
 * Each call gives the page a turn once a slice of work has run since the
 * last; the first call always does, so the first progress shows at once.
 */
function pageTurns(): () => Promise<void> {
  let since = -Infinity
  return async () => {
    if (performance.now() - since < SLICE_MS) return
    await yieldToPage()
    since = performance.now()
  }
}

function writeText(path: string, data: string, append: boolean): Promise<unknown> {
  return invoke('plugin:fs|write_text_file', { path, data, options: { append, create: true } })
}

/**
 * Writes the header line (when there is one) and one line per row, with a
 * byte-order mark, in chunks of 1,000 rows, reporting the written share. Lines
 * are made a chunk at a time, so no second copy of the list is held.
 */
async function writeCsvLines(
  rows: unknown[],
  headerLine: string | null,
  line: (row: unknown, rowIndex: number) => string,
  filePath: string,
  onProgress?: (percent: number) => void,
): Promise<ExportResult> {
  if (rows.length === 0) {
    await writeText(filePath, BOM + (headerLine ?? ''), false)
    return { success: true, path: filePath }
  }
  const turn = pageTurns()
  for (let start = 0; start < rows.length; start += CHUNK_ROWS) {
    const end = Math.min(start + CHUNK_ROWS, rows.length)
    const lines: string[] = []
    for (let i = start; i < end; i++) lines.push(line(rows[i], i))
    const body = lines.join('\n')
    if (start === 0) {
      await writeText(filePath, BOM + (headerLine !== null ? headerLine + '\n' : '') + body, false)
    } else {
      // Appending gives the same file as rewriting it whole, without
      // reading back everything written so far for every chunk.
      await writeText(filePath, '\n' + body, true)
    }
    onProgress?.(Math.round((end / rows.length) * 100))
    await turn()
  }
  return { success: true, path: filePath }
}

/**
 * Writes rows that are lists of cells, or plain objects, as CSV with a
 * byte-order mark, in chunks of 1,000 rows, reporting the written share.
 */
export async function writeCsv(
  { data, fields, filePath }: ExportRequest,
  onProgress?: (percent: number) => void,
): Promise<ExportResult> {
  try {
    const columns = exportColumns(fields)
    const rows = data ?? []
    const first = rows[0]
    let header: string[] | null = null
    // Object rows give their values in the order of the first row's keys.
    let keys: string[] | null = null
    if (isRecord(first)) {
      keys = Object.keys(first)
      header = keys
    } else if (columns.length > 0) {
      header = columns.map(columnTitle)
    }
    const line = (row: unknown): string => {
      if (Array.isArray(row)) return row.map(csvCell).join(',')
      if (isRecord(row)) return (keys ?? Object.keys(row)).map((k) => csvCell(row[k])).join(',')
      return csvCell(row)
    }
    return await writeCsvLines(rows, header ? header.map(csvCell).join(',') : null, line, filePath, onProgress)
  } catch (error) {
    return { error: errorText(error) }
  }
}

/** Exports object rows as CSV, one cell per column (the row-number column left out). */
export async function exportCsv(
  { data, fields, filePath }: ExportRequest,
  onProgress?: (percent: number) => void,
): Promise<ExportResult> {
  const columns = exportColumns(fields)
  const line = (row: unknown, rowIndex: number): string => {
    const record = isRecord(row) ? row : {}
    return columns.map((c) => csvCell(exportedValue(c, record, rowIndex))).join(',')
  }
  try {
    const headerLine = columns.length > 0 ? columns.map((c) => csvCell(columnTitle(c))).join(',') : null
    return await writeCsvLines(data ?? [], headerLine, line, filePath, onProgress)
  } catch (error) {
    return { error: errorText(error) }
  }
}

type SpreadsheetLibrary = typeof import('@e965/xlsx')

let library: Promise<SpreadsheetLibrary> | null = null

/** The spreadsheet library, fetched on first use (it is a chunk of its own). */
export function loadSpreadsheetLibrary(): Promise<SpreadsheetLibrary> {
  if (!library) {
    library = import('@e965/xlsx').catch((error: unknown) => {
      library = null // let a later export try again
      throw error
    })
  }
  return library
}

// Bytes travel to the native side as a list of numbers: a quarter megabyte
// per call keeps that list, its JSON text and the page's hold per call small.
const BYTE_CHUNK = 1 << 18

/** The bytes as a plain list of numbers; a loop, as Array.from walks an iterator several times slower. */
function byteList(bytes: Uint8Array): number[] {
  const list = new Array<number>(bytes.length)
  for (let i = 0; i < bytes.length; i++) list[i] = bytes[i]!
  return list
}

// Rows sent to the sheet per request.
const SHEET_CHUNK_ROWS = 2000
// The share of the progress that writing the sheet's rows takes; the file's
// bytes then go to disk from 60 on.
const SHEET_SHARE = 55

export const SHEET_WORKER_FAILED = '表格导出线程出错'

/** The sheet worker as the export drives it: the browser's, or a stand-in. */
export interface SheetWorkerLike {
  postMessage(message: SheetInbound): void
  onmessage: ((event: { data: SheetOutbound }) => void) | null
  onerror: ((event: { message?: string }) => void) | null
  onmessageerror?: (() => void) | null
  terminate(): void
}

export interface SpreadsheetOptions {
  /** Null: the sheet is built on the page's own thread. */
  createWorker?: () => SheetWorkerLike | null
}

export function createSheetWorker(): SheetWorkerLike | null {
  if (typeof Worker === 'undefined') return null
  try {
    return new Worker(new URL('../workers/sheet-worker.ts', import.meta.url), {
      type: 'module',
    }) as unknown as SheetWorkerLike
  } catch {
    return null
  }
}

/** The sheet writer on the page's own thread, where no worker can run (the unit tests). */
function sameThreadSheet(): SheetWorkerLike {
  const writer = new SheetWriter()
  const worker: SheetWorkerLike = {
    onmessage: null,
    onerror: null,
    postMessage(message) {
      void writer.handle(message).then((reply) => worker.onmessage?.({ data: reply }))
    },
    terminate() {},
  }
  return worker
}

/** Sends one request at a time and answers its reply; a broken worker fails it. */
function sheetRequests(worker: SheetWorkerLike): (message: SheetInbound) => Promise<SheetOutbound> {
  let waiting: { resolve: (reply: SheetOutbound) => void; reject: (error: Error) => void } | null = null
  let broken: string | null = null
  const fail = (text: string) => {
    broken = text
    const w = waiting
    waiting = null
    w?.reject(new Error(text))
  }
  worker.onmessage = (event) => {
    const w = waiting
    waiting = null
    w?.resolve(event.data)
  }
  worker.onerror = (event) => fail(event?.message ? `${SHEET_WORKER_FAILED}: ${event.message}` : SHEET_WORKER_FAILED)
  worker.onmessageerror = () => fail(`${SHEET_WORKER_FAILED}: 消息无法读取`)
  return async (message) => {
    if (broken !== null) throw new Error(broken)
    const reply = await new Promise<SheetOutbound>((resolve, reject) => {
      waiting = { resolve, reject }
      worker.postMessage(message)
    })
    if (reply.type === 'failed') throw new Error(reply.error)
    return reply
  }
}

/**
 * The xlsx bytes of one sheet "Sheet1": the titles, then the rows, built and
 * written by the sheet worker so the page keeps its thread. Rows go over a
 * chunk at a time, so only one chunk's cell lists exist beside the caller's
 * rows on the page.
 */
async function spreadsheetBytes(
  titles: string[],
  rows: unknown[],
  createWorker: () => SheetWorkerLike | null,
  onProgress?: (percent: number) => void,
): Promise<Uint8Array> {
  const cells = (row: unknown): unknown[] => {
    if (Array.isArray(row)) return row
    if (isRecord(row)) return titles.map((t) => (hasOwn(row, t) ? row[t] : ''))
    return [row]
  }
  const worker = createWorker() ?? sameThreadSheet()
  try {
    const ask = sheetRequests(worker)
    await ask({ type: 'begin', titles })
    const turn = pageTurns()
    for (let start = 0; start < rows.length; start += SHEET_CHUNK_ROWS) {
      const end = Math.min(start + SHEET_CHUNK_ROWS, rows.length)
      const reply = await ask({ type: 'rows', rows: rows.slice(start, end).map(cells) })
      if (reply.type !== 'added') throw new Error(`${SHEET_WORKER_FAILED}: 未收下数据`)
      onProgress?.(Math.round((reply.rows / rows.length) * SHEET_SHARE))
      await turn()
    }
    const reply = await ask({ type: 'write' })
    if (reply.type !== 'bytes') throw new Error(`${SHEET_WORKER_FAILED}: 未得到文件`)
    return new Uint8Array(reply.bytes)
  } finally {
    worker.terminate()
  }
}

/**
 * Writes one sheet "Sheet1" as xlsx: the column titles, then each row (a
 * list as it is, an object by the titles). Reports progress as the sheet's
 * rows are written and as the file's bytes go to disk.
 */
export async function exportSpreadsheet(
  { data, fields, filePath }: ExportRequest,
  onProgress?: (percent: number) => void,
  { createWorker = createSheetWorker }: SpreadsheetOptions = {},
): Promise<ExportResult> {
  try {
    const rows = data ?? []
    const first = rows[0]
    let titles: string[]
    if (fields && fields.length > 0) titles = exportColumns(fields).map(columnTitle)
    else titles = isRecord(first) ? Object.keys(first) : []
    const bytes = await spreadsheetBytes(titles, rows, createWorker, onProgress)
    onProgress?.(60)
    await yieldToPage()
    for (let start = 0; start === 0 || start < bytes.length; start += BYTE_CHUNK) {
      const chunk = bytes.subarray(start, start + BYTE_CHUNK)
      await invoke('plugin:fs|write_file', {
        path: filePath,
        data: byteList(chunk),
        options: { append: start > 0, create: true },
      })
      onProgress?.(60 + Math.round((Math.min(start + BYTE_CHUNK, bytes.length) / Math.max(bytes.length, 1)) * 40))
      await yieldToPage()
    }
    return { success: true, path: filePath }
  } catch (error) {
    return { error: errorText(error) }
  }
}
