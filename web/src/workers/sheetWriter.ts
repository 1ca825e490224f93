// The xlsx side of an export: one sheet "Sheet1" built from chunks of cell
// lists, then written out by the spreadsheet library. Pure logic; one request
// gives one reply. sheet-worker.ts wires it to a worker's message port, and
// the export runs it on the page's own thread where there is no worker.
import { errorText } from '../core/bridge'

type SpreadsheetLibrary = typeof import('@e965/xlsx')
type Sheet = ReturnType<SpreadsheetLibrary['utils']['aoa_to_sheet']>

export type SheetInbound =
  | { type: 'begin'; titles: string[] }
  | { type: 'rows'; rows: unknown[][] }
  | { type: 'write' }

export type SheetOutbound =
  // Rows on the sheet so far, the titles not counted.
  | { type: 'added'; rows: number }
  | { type: 'bytes'; bytes: ArrayBuffer }
  | { type: 'failed'; error: string }

export class SheetWriter {
  private sheet: Sheet | null = null
  private rows = 0

  constructor(private readonly XLSX: SpreadsheetLibrary) {}

  handle(message: SheetInbound): SheetOutbound {
    try {
      return this.run(message)
    } catch (error) {
      this.sheet = null
      return { type: 'failed', error: errorText(error) }
    }
  }

  private run(message: SheetInbound): SheetOutbound {
    const { utils } = this.XLSX
    if (message.type === 'begin') {
      // A dense sheet holds rows as arrays: a fraction of the memory and time
      // of one object per cell address, and the same file.
      this.sheet = utils.aoa_to_sheet(message.titles.length > 0 ? [message.titles] : [], { dense: true })
      this.rows = 0
      return { type: 'added', rows: 0 }
    }
    const sheet = this.sheet
    if (!sheet) throw new Error('sheet not begun')
    if (message.type === 'rows') {
      // origin -1: below the last row (A1 on a sheet still empty).
      utils.sheet_add_aoa(sheet, message.rows, { origin: -1 })
      this.rows += message.rows.length
      return { type: 'added', rows: this.rows }
    }
    // The sheet and the book are dropped once written.
    this.sheet = null
    const book = utils.book_new()
    utils.book_append_sheet(book, sheet, 'Sheet1')
    return { type: 'bytes', bytes: this.XLSX.write(book, { type: 'array', bookType: 'xlsx', compression: true }) as ArrayBuffer }
  }
}
