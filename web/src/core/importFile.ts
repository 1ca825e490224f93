// Reading a user's import file into column names and rows of texts. The file
// comes from outside: values are kept as plain strings in arrays, never as
// object keys, so a column named "__proto__" or "constructor" is just a name.
import { invoke } from './bridge'
import { loadSpreadsheetLibrary } from './fileExport'

export interface ImportTable {
  /** Column names of the first row: byte-order mark removed, trimmed. */
  columns: string[]
  /** Further rows, one text per column (missing values are ""). */
  rows: string[][]
}

const BOM = '\uFEFF'

function withoutBom(text: string): string {
  return text.startsWith(BOM) ? text.slice(1) : text
}

export function columnName(raw: unknown): string {
  return withoutBom(String(raw ?? '')).trim()
}

function isBlankRow(values: readonly string[]): boolean {
  return values.every((v) => v.trim() === '')
}

/**
 * Splits CSV text into records of values: records end at CR LF or LF, values
 * at commas, both only outside double quotes; a doubled quote inside quotes
 * is one quote and the quotes themselves are dropped. Values are not trimmed.
 */
export function splitCsv(text: string): string[][] {
  const records: string[][] = []
  let record: string[] = []
  let value = ''
  let quoted = false
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!
    if (quoted) {
      if (ch === '"') {
        if (text[i + 1] === '"') {
          value += '"'
          i++
        } else {
          quoted = false
        }
      } else {
        value += ch
      }
      continue
    }
    if (ch === '"') {
      quoted = true
    } else if (ch === ',') {
      record.push(value)
      value = ''
    } else if (ch === '\n' || (ch === '\r' && text[i + 1] === '\n')) {
      if (ch === '\r') i++
      record.push(value)
      records.push(record)
      record = []
      value = ''
    } else {
      value += ch
    }
  }
  record.push(value)
  records.push(record)
  return records
}

function tableOf(records: string[][]): ImportTable {
  const kept = records.filter((r) => !isBlankRow(r))
  const [head, ...body] = kept
  if (!head) return { columns: [], rows: [] }
  const columns = head.map(columnName)
  const rows = body.map((r) => columns.map((_, i) => r[i] ?? ''))
  return { columns, rows }
}

/**
 * CSV text as a table. The header goes through the same quote-aware split as
 * the rows, so a quoted comma in a column name cannot shift the columns
 * against their values.
 */
export function parseCsv(text: string): ImportTable {
  return tableOf(splitCsv(withoutBom(text)))
}

/** The first sheet of an xlsx or xls workbook: formatted cell texts, empty cells as "". */
export async function parseSpreadsheet(bytes: Uint8Array): Promise<ImportTable> {
  const XLSX = await loadSpreadsheetLibrary()
  const book = XLSX.read(bytes, { type: 'array' })
  const first = book.SheetNames[0]
  const sheet = first === undefined ? undefined : book.Sheets[first]
  if (!sheet) return { columns: [], rows: [] }
  const cells = XLSX.utils.sheet_to_json<unknown[]>(sheet, { header: 1, raw: false, defval: '', blankrows: false })
  const records = cells.map((row) => (Array.isArray(row) ? row.map((v) => (v === null || v === undefined ? '' : String(v))) : []))
  return tableOf(records)
}

export function isSpreadsheetName(path: string): boolean {
  const dot = path.lastIndexOf('.')
  if (dot < 0) return false
  const ext = path.slice(dot + 1).toLowerCase()
  return ext === 'xlsx' || ext === 'xls'
}

/** Bytes as the file plug-in answers them: a list of byte values or a buffer. */
export function bytesOf(data: unknown): Uint8Array {
  if (data instanceof Uint8Array) return data
  if (data instanceof ArrayBuffer) return new Uint8Array(data)
  if (Array.isArray(data)) return Uint8Array.from(data as number[])
  throw '读取文件失败：返回的数据不是文件内容'
}

/** Reads a file by its name: xlsx and xls (any case) as a spreadsheet, anything else as UTF-8 CSV. */
export async function readImportFile(path: string): Promise<ImportTable> {
  const bytes = bytesOf(await invoke<unknown>('plugin:fs|read_file', { path }))
  if (isSpreadsheetName(path)) return parseSpreadsheet(bytes)
  return parseCsv(new TextDecoder('utf-8').decode(bytes))
}

/** The open dialog for one import file; null when none was chosen. */
export async function chooseImportFile(): Promise<string | null> {
  const extensions = ['csv', 'xlsx', 'xls']
  const picked = await invoke<unknown>('plugin:dialog|open', {
    options: { multiple: false, directory: false, filters: [{ name: extensions.join(','), extensions }] },
  })
  const path = Array.isArray(picked) ? picked[0] : picked
  return typeof path === 'string' && path !== '' ? path : null
}
