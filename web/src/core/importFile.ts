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
  /** Per row, what reading its line found wrong ("" when nothing); absent when all read well. */
  problems?: string[]
  /** What the preview should tell about the file as a whole (its encoding). */
  notes?: string[]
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

export const STRAY_QUOTE = '该行引号不成对，无法读取'

/**
 * Splits one CSV line at commas outside double quotes; a doubled quote
 * inside quotes is one quote and the quotes themselves are dropped. Values
 * are not trimmed. null when a quote is left open at the line's end.
 */
export function splitCsvLine(line: string): string[] | null {
  const values: string[] = []
  let value = ''
  let quoted = false
  for (let i = 0; i < line.length; i++) {
    const ch = line[i]!
    if (quoted) {
      if (ch !== '"') value += ch
      else if (line[i + 1] === '"') {
        value += '"'
        i++
      } else quoted = false
    } else if (ch === '"') quoted = true
    else if (ch === ',') {
      values.push(value)
      value = ''
    } else value += ch
  }
  if (quoted) return null
  values.push(value)
  return values
}

/**
 * Splits CSV text into records: lines first (at CR LF or LF), then each line
 * into values, so a stray quote spoils its own line only. A spoiled line is
 * kept, split at every comma, with its problem beside it.
 */
export function splitCsv(text: string): { values: string[]; problem: string }[] {
  return text.split(/\r?\n/).map((line) => {
    const values = splitCsvLine(line)
    return values ? { values, problem: '' } : { values: line.split(','), problem: STRAY_QUOTE }
  })
}

function tableOf(records: { values: string[]; problem: string }[]): ImportTable {
  const kept = records.filter((r) => !isBlankRow(r.values))
  const [head, ...body] = kept
  if (!head) return { columns: [], rows: [] }
  const columns = head.values.map(columnName)
  const rows = body.map((r) => columns.map((_, i) => r.values[i] ?? ''))
  const table: ImportTable = { columns, rows }
  if (body.some((r) => r.problem)) table.problems = body.map((r) => r.problem)
  return table
}

/**
 * CSV text as a table. The header goes through the same quote-aware split as
 * the rows, so a quoted comma in a column name cannot shift the columns
 * against their values.
 */
export function parseCsv(text: string): ImportTable {
  return tableOf(splitCsv(withoutBom(text)))
}

export const GB18030_NOTE = '文件不是UTF-8编码，已按GB18030编码读取'
export const STRAY_QUOTE_NOTE = (lines: number) => `${lines}行引号不成对，已标为异常`

/**
 * The text of a CSV file: a byte-order mark names the encoding; without one
 * the bytes are UTF-8 when they are valid UTF-8, else GB18030 (what
 * spreadsheet programs on Chinese systems write), which is noted.
 */
export function decodeCsv(bytes: Uint8Array): { text: string; notes: string[] } {
  const starts = (...b: number[]) => b.every((v, i) => bytes[i] === v)
  if (starts(0xef, 0xbb, 0xbf)) return { text: new TextDecoder('utf-8').decode(bytes), notes: [] }
  if (starts(0xff, 0xfe)) return { text: new TextDecoder('utf-16le').decode(bytes), notes: [] }
  if (starts(0xfe, 0xff)) return { text: new TextDecoder('utf-16be').decode(bytes), notes: [] }
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes), notes: [] }
  } catch {
    return { text: new TextDecoder('gb18030').decode(bytes), notes: [GB18030_NOTE] }
  }
}

/** A CSV file's bytes as a table, with its notes. */
export function readCsvBytes(bytes: Uint8Array): ImportTable {
  const { text, notes } = decodeCsv(bytes)
  const table = parseCsv(text)
  const spoiled = table.problems?.filter(Boolean).length ?? 0
  const all = spoiled > 0 ? [...notes, STRAY_QUOTE_NOTE(spoiled)] : notes
  return all.length > 0 ? { ...table, notes: all } : table
}

/** The first sheet of an xlsx or xls workbook: formatted cell texts, empty cells as "". */
export async function parseSpreadsheet(bytes: Uint8Array): Promise<ImportTable> {
  const XLSX = await loadSpreadsheetLibrary()
  const book = XLSX.read(bytes, { type: 'array' })
  const first = book.SheetNames[0]
  const sheet = first === undefined ? undefined : book.Sheets[first]
  if (!sheet) return { columns: [], rows: [] }
  const cells = XLSX.utils.sheet_to_json<unknown[]>(sheet, { header: 1, raw: false, defval: '', blankrows: false })
  const records = cells.map((row) => ({
    values: Array.isArray(row) ? row.map((v) => (v === null || v === undefined ? '' : String(v))) : [],
    problem: '',
  }))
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

/** Reads a file by its name: xlsx and xls (any case) as a spreadsheet, anything else as CSV. */
export async function readImportFile(path: string): Promise<ImportTable> {
  const bytes = bytesOf(await invoke<unknown>('plugin:fs|read_file', { path }))
  if (isSpreadsheetName(path)) return parseSpreadsheet(bytes)
  return readCsvBytes(bytes)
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
