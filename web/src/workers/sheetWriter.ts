// The xlsx side of an export: one sheet "Sheet1", written as its rows come.
// Each chunk of rows becomes the sheet's XML and goes through the deflate
// stream at once, so the work is spread over the chunks (and the export's
// progress moves with it) instead of one long call at the end; the end only
// closes the stream and puts the package's few parts around it. Pure logic;
// one request gives one reply. sheet-worker.ts wires it to a worker's message
// port, and the export runs it on the page's own thread where there is no
// worker.
import { errorText } from '../core/bridge'

export type SheetInbound =
  | { type: 'begin'; titles: string[] }
  | { type: 'rows'; rows: unknown[][] }
  | { type: 'write' }

export type SheetOutbound =
  // Rows on the sheet so far, the titles not counted.
  | { type: 'added'; rows: number }
  | { type: 'bytes'; bytes: ArrayBuffer }
  | { type: 'failed'; error: string }

/** Excel keeps no longer text in a cell. */
const CELL_TEXT_LIMIT = 32767

const MAIN_NS = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
const REL_NS = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
const PACKAGE_REL_NS = 'http://schemas.openxmlformats.org/package/2006/relationships'
const XML_HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'

const SHEET_HEAD = `${XML_HEAD}<worksheet xmlns="${MAIN_NS}" xmlns:r="${REL_NS}"><sheetData>`
const SHEET_TAIL = '</sheetData></worksheet>'

// The package's other parts, the same for every file.
const FIXED_PARTS: [string, string][] = [
  [
    '[Content_Types].xml',
    `${XML_HEAD}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">` +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>' +
      '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>' +
      '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>' +
      '</Types>',
  ],
  [
    '_rels/.rels',
    `${XML_HEAD}<Relationships xmlns="${PACKAGE_REL_NS}">` +
      `<Relationship Id="rId1" Type="${REL_NS}/officeDocument" Target="xl/workbook.xml"/></Relationships>`,
  ],
  [
    'xl/workbook.xml',
    `${XML_HEAD}<workbook xmlns="${MAIN_NS}" xmlns:r="${REL_NS}">` +
      '<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>',
  ],
  [
    'xl/_rels/workbook.xml.rels',
    `${XML_HEAD}<Relationships xmlns="${PACKAGE_REL_NS}">` +
      `<Relationship Id="rId1" Type="${REL_NS}/worksheet" Target="worksheets/sheet1.xml"/>` +
      `<Relationship Id="rId2" Type="${REL_NS}/styles" Target="styles.xml"/></Relationships>`,
  ],
  [
    'xl/styles.xml',
    `${XML_HEAD}<styleSheet xmlns="${MAIN_NS}">` +
      '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>' +
      '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>' +
      '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>' +
      '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>' +
      '<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>' +
      '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>' +
      '</styleSheet>',
  ],
]
const SHEET_PART = 'xl/worksheets/sheet1.xml'

// ---- cells ----------------------------------------------------------------------

const columnLetterCache: string[] = []

/** "A", "B", … "Z", "AA", … for a column index from 0. */
function columnLetters(index: number): string {
  let name = columnLetterCache[index]
  if (name === undefined) {
    name = ''
    for (let n = index + 1; n > 0; n = Math.floor((n - 1) / 26)) name = String.fromCharCode(65 + ((n - 1) % 26)) + name
    columnLetterCache[index] = name
  }
  return name
}

const hex4 = (code: number) => code.toString(16).toUpperCase().padStart(4, '0')

// Characters XML cannot hold go as the format's _xHHHH_ escapes, and a text
// that already reads like one has its underscore escaped so it reads back as
// written.
function cellText(text: string): string {
  if (text.length > CELL_TEXT_LIMIT) throw new Error(`单元格文本超过 ${CELL_TEXT_LIMIT} 个字符`)
  return text
    .replace(/_(x[0-9A-Fa-f]{4}_)/g, '_x005F_$1')
    .replace(/[&<>]/g, (c) => (c === '&' ? '&amp;' : c === '<' ? '&lt;' : '&gt;'))
    .replace(/[\x00-\x08\x0B\x0C\x0E-\x1F\uFFFE\uFFFF]/g, (c) => `_x${hex4(c.charCodeAt(0))}_`)
}

/** One cell's XML; empty for a cell left out (null, undefined). */
function cellXml(ref: string, value: unknown): string {
  if (value === null || value === undefined) return ''
  if (typeof value === 'number' && Number.isFinite(value)) return `<c r="${ref}"><v>${value}</v></c>`
  if (typeof value === 'boolean') return `<c r="${ref}" t="b"><v>${value ? 1 : 0}</v></c>`
  const text = value instanceof Date ? value.toISOString() : String(value)
  const space = /^\s|\s$/.test(text) ? ' xml:space="preserve"' : ''
  return `<c r="${ref}" t="inlineStr"><is><t${space}>${cellText(text)}</t></is></c>`
}

function rowXml(number: number, cells: readonly unknown[]): string {
  let inner = ''
  for (let i = 0; i < cells.length; i++) inner += cellXml(columnLetters(i) + number, cells[i])
  return inner === '' ? '' : `<row r="${number}">${inner}</row>`
}

// ---- package ---------------------------------------------------------------------

const CRC_TABLE = (() => {
  const table = new Uint32Array(256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    table[n] = c >>> 0
  }
  return table
})()

function crcUpdate(crc: number, bytes: Uint8Array): number {
  let c = crc ^ 0xffffffff
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]!) & 0xff]! ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

interface Entry {
  name: Uint8Array
  method: 0 | 8
  crc: number
  size: number
  data: Uint8Array[]
}

const ZIP_LIMIT = 0xffffffff

// Every part carries one fixed stamp (the format's earliest day), so the same
// rows always give the same file; the file's own time is the one on disk.
const STAMP_TIME = 0
const STAMP_DATE = (1 << 5) | 1

/** The zip container around the entries, as one buffer. */
function zip(entries: Entry[]): ArrayBuffer {
  const packed = entries.map((e) => ({ ...e, packedSize: e.data.reduce((n, d) => n + d.length, 0) }))
  const localSize = packed.reduce((n, e) => n + 30 + e.name.length + e.packedSize, 0)
  const centralSize = packed.reduce((n, e) => n + 46 + e.name.length, 0)
  const total = localSize + centralSize + 22
  for (const e of packed) {
    if (e.size >= ZIP_LIMIT || e.packedSize >= ZIP_LIMIT) throw new Error('表格文件超过 4 GB')
  }
  if (total >= ZIP_LIMIT) throw new Error('表格文件超过 4 GB')
  const out = new Uint8Array(total)
  const view = new DataView(out.buffer)
  let at = 0
  const u16 = (v: number) => (view.setUint16(at, v, true), (at += 2))
  const u32 = (v: number) => (view.setUint32(at, v, true), (at += 4))
  const bytes = (b: Uint8Array) => (out.set(b, at), (at += b.length))
  // The fields a local header and the directory's entry share: method,
  // stamp, checksum, sizes, name length and no extra field.
  const shared = (e: (typeof packed)[number]) => {
    u16(e.method)
    u16(STAMP_TIME)
    u16(STAMP_DATE)
    u32(e.crc)
    u32(e.packedSize)
    u32(e.size)
    u16(e.name.length)
    u16(0)
  }
  const offsets: number[] = []
  for (const e of packed) {
    offsets.push(at)
    u32(0x04034b50)
    u16(20)
    u16(0)
    shared(e)
    bytes(e.name)
    for (const d of e.data) bytes(d)
  }
  const centralAt = at
  packed.forEach((e, i) => {
    u32(0x02014b50)
    u16(20)
    u16(20)
    u16(0)
    shared(e)
    u16(0)
    u16(0)
    u16(0)
    u32(0)
    u32(offsets[i]!)
    bytes(e.name)
  })
  const centralLength = at - centralAt
  u32(0x06054b50)
  u16(0)
  u16(0)
  u16(packed.length)
  u16(packed.length)
  u32(centralLength)
  u32(centralAt)
  u16(0)
  return out.buffer
}

// ---- the sheet's stream ------------------------------------------------------------

class DeflatedPart {
  private readonly writer: WritableStreamDefaultWriter<BufferSource>
  private readonly drained: Promise<Uint8Array[]>
  private readonly encoder = new TextEncoder()
  crc = 0
  size = 0

  constructor() {
    const stream = new CompressionStream('deflate-raw')
    this.writer = stream.writable.getWriter()
    const reader = stream.readable.getReader()
    this.drained = (async () => {
      const parts: Uint8Array[] = []
      for (;;) {
        const { done, value } = await reader.read()
        if (done) return parts
        parts.push(value)
      }
    })()
    // A failure shows where the part is written or closed.
    this.drained.catch(() => {})
  }

  async write(text: string): Promise<void> {
    if (text === '') return
    const bytes = this.encoder.encode(text)
    this.crc = crcUpdate(this.crc, bytes)
    this.size += bytes.length
    await this.writer.write(bytes)
  }

  async close(): Promise<Uint8Array[]> {
    await this.writer.close()
    return this.drained
  }

  abort(): void {
    void this.writer.abort().catch(() => {})
  }
}

export class SheetWriter {
  private sheet: DeflatedPart | null = null
  private rowNumber = 0
  private rows = 0

  async handle(message: SheetInbound): Promise<SheetOutbound> {
    try {
      return await this.run(message)
    } catch (error) {
      this.sheet?.abort()
      this.sheet = null
      return { type: 'failed', error: errorText(error) }
    }
  }

  private async run(message: SheetInbound): Promise<SheetOutbound> {
    if (message.type === 'begin') {
      this.sheet?.abort()
      const sheet = new DeflatedPart()
      this.sheet = sheet
      this.rowNumber = 0
      this.rows = 0
      await sheet.write(SHEET_HEAD)
      if (message.titles.length > 0) await sheet.write(rowXml(++this.rowNumber, message.titles))
      return { type: 'added', rows: 0 }
    }
    const sheet = this.sheet
    if (!sheet) throw new Error('sheet not begun')
    if (message.type === 'rows') {
      let text = ''
      for (const cells of message.rows) text += rowXml(++this.rowNumber, Array.isArray(cells) ? cells : [cells])
      await sheet.write(text)
      this.rows += message.rows.length
      return { type: 'added', rows: this.rows }
    }
    this.sheet = null
    await sheet.write(SHEET_TAIL)
    const data = await sheet.close()
    const encoder = new TextEncoder()
    const stored = (name: string, text: string): Entry => {
      const body = encoder.encode(text)
      return { name: encoder.encode(name), method: 0, crc: crcUpdate(0, body), size: body.length, data: [body] }
    }
    const entries = FIXED_PARTS.map(([name, text]) => stored(name, text))
    entries.push({ name: encoder.encode(SHEET_PART), method: 8, crc: sheet.crc, size: sheet.size, data })
    return { type: 'bytes', bytes: zip(entries) }
  }
}
