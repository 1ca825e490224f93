import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as XLSX from '@e965/xlsx'
import { crc32, inflateRawSync } from 'node:zlib'
import {
  chooseCsvFile,
  chooseFolder,
  chooseSpreadsheetFile,
  csvCell,
  defaultFileName,
  exportCsv,
  exportSpreadsheet,
  exportedValue,
  SHEET_WORKER_FAILED,
  writeCsv,
  type ExportColumn,
  type SheetWorkerLike,
} from '../../src/core/fileExport'
import { installFakeNative, removeFakeNative, type FakeNative } from './fakeNative'
import { sheetWorkerThreads } from './sheetWorkerThread'

const BOM = '\uFEFF'
const DIR = '/home/trader/out'

let fake: FakeNative
beforeEach(() => {
  fake = installFakeNative()
  fake.dirs.add(DIR)
})
afterEach(() => {
  removeFakeNative()
  vi.useRealTimers()
})

describe('cell values', () => {
  it.each([
    [null, ''],
    [undefined, ''],
    ['', ''],
    [0, '0'],
    [false, 'false'],
    [12.5, '12.5'],
    ['plain', 'plain'],
    ['a,b', '"a,b"'],
    ['say "hi", ok', '"say ""hi"", ok"'],
    ['line1\nline2', '"line1\nline2"'],
    ['cr\rhere', '"cr\rhere"'],
  ])('csvCell(%j) is %j', (value, text) => {
    expect(csvCell(value)).toBe(text)
  })

  const row = { flag: false, on: true, zero: 0, side: '1', word: 'constructor', code: '600000' }
  const formatter = vi.fn(({ value, rowIndex }: { value: unknown; rowIndex: number }) => `${value}#${rowIndex}`)
  it.each<[string, ExportColumn, unknown]>([
    ['false without formatter or map', { field: 'flag' }, '否'],
    ['true without formatter or map', { field: 'on' }, '是'],
    ['zero stays zero', { field: 'zero' }, 0],
    ['missing field', { field: 'nothing' }, undefined],
    ['map entry', { field: 'side', exportEnumMap: { '1': '买入', '2': '卖出' } }, '买入'],
    ['map without the entry gives the value', { field: 'side', exportEnumMap: { '2': '卖出' } }, '1'],
    ['inherited members are no entries', { field: 'word', exportEnumMap: { '1': 'x' } }, 'constructor'],
    ['map over a boolean', { field: 'flag', exportEnumMap: { false: '关' } }, '关'],
    ['Map object', { field: 'zero', exportEnumMap: new Map([[0, '零']]) }, '零'],
    ['map function', { field: 'side', exportEnumMap: (v: unknown) => `side ${v}` }, 'side 1'],
    ['formatter first', { field: 'code', exportValueFormatter: formatter, exportEnumMap: { '600000': 'x' } }, '600000#3'],
  ])('%s', (_name, column, expected) => {
    expect(exportedValue(column, row, 3)).toBe(expected)
  })

  it('gives the formatter value, row, column and row number', () => {
    const column: ExportColumn = { field: 'code', exportValueFormatter: formatter }
    exportedValue(column, row, 7)
    expect(formatter).toHaveBeenLastCalledWith({ value: '600000', row, colDef: column, rowIndex: 7 })
  })

  it('names files by prefix and local date', () => {
    expect(defaultFileName('普通交易下单模版', new Date(2026, 0, 5, 23, 59))).toBe('普通交易下单模版20260105')
  })
})

describe('CSV export', () => {
  const columns: ExportColumn[] = [
    { field: 'index', headerName: '序号' },
    { field: 'code', headerName: '代码' },
    { field: 'qty', headerName: '数量' },
    { field: 'side', headerName: '方向', exportEnumMap: { '1': '买入' } },
    { field: 'ok', headerName: '成功' },
    { field: 'note' },
  ]

  it('writes BOM, titles and one line per row with the exported values', async () => {
    const data = [
      { index: 1, code: '600000', qty: 0, side: '1', ok: false, note: 'a "b", c' },
      { index: 2, code: '000001', qty: 100, side: '2', ok: true, note: null },
    ]
    const result = await exportCsv({ data, fields: columns, filePath: `${DIR}/a.csv` })
    expect(result).toEqual({ success: true, path: `${DIR}/a.csv` })
    expect(fake.files.get(`${DIR}/a.csv`)).toBe(
      `${BOM}代码,数量,方向,成功,note\n600000,0,买入,否,"a ""b"", c"\n000001,100,2,是,`,
    )
  })

  it('writes 2,500 rows in chunks with progress 40, 80, 100, yielding after the first chunk', async () => {
    const data = Array.from({ length: 2500 }, (_, i) => ({ code: `c${i}`, qty: i }))
    let timerFired = false
    const writes: { append: boolean; timerFired: boolean }[] = []
    const write = fake.handlers['plugin:fs|write_text_file']!
    fake.handlers['plugin:fs|write_text_file'] = (args) => {
      writes.push({ append: (args.options as { append: boolean }).append, timerFired })
      return write(args)
    }
    setTimeout(() => (timerFired = true), 0)
    const progress: number[] = []
    const result = await exportCsv(
      { data, fields: [{ field: 'code', headerName: '代码' }, { field: 'qty', headerName: '数量' }], filePath: `${DIR}/big.csv` },
      (p) => progress.push(p),
    )
    expect(result).toEqual({ success: true, path: `${DIR}/big.csv` })
    expect(progress).toEqual([40, 80, 100])
    // One write that creates the file, then appends; the page got a turn before the second.
    expect(writes).toEqual([
      { append: false, timerFired: false },
      { append: true, timerFired: true },
      { append: true, timerFired: true },
    ])
    const text = fake.files.get(`${DIR}/big.csv`)!
    expect(text.startsWith(BOM)).toBe(true)
    expect(text).not.toMatch(/\r|\n\n|\n$/)
    const lines = text.slice(1).split('\n')
    expect(lines).toHaveLength(2501)
    expect(lines[0]).toBe('代码,数量')
    expect(lines[1]).toBe('c0,0')
    expect(lines[1000]).toBe('c999,999')
    expect(lines[1001]).toBe('c1000,1000')
    expect(lines[2500]).toBe('c2499,2499')
    expect(fake.callsOf('plugin:fs|read_text_file')).toHaveLength(0)
  })

  it.each([
    ['with columns', columns, `${BOM}代码,数量,方向,成功,note`],
    ['without columns', [], BOM],
  ])('writes no data %s as BOM and header only', async (_name, fields, content) => {
    const result = await exportCsv({ data: [], fields, filePath: `${DIR}/empty.csv` })
    expect(result).toEqual({ success: true, path: `${DIR}/empty.csv` })
    expect(fake.files.get(`${DIR}/empty.csv`)).toBe(content)
  })

  it('writes object rows under the keys of the first row', async () => {
    const data = [
      { 证券代码: '600000', 委托数量: 100, 备注: 'x,y' },
      { 委托数量: 0, 证券代码: '000001' },
    ]
    const result = await writeCsv({ data, fields: [{ field: 'ignored' }], filePath: `${DIR}/t.csv` })
    expect(result).toEqual({ success: true, path: `${DIR}/t.csv` })
    expect(fake.files.get(`${DIR}/t.csv`)).toBe(`${BOM}证券代码,委托数量,备注\n600000,100,"x,y"\n000001,0,`)
  })

  it('heads cell lists with the column titles, and leaves the header out without columns', async () => {
    const rows = [['600000', 'a"b'], ['000001', 0]]
    await writeCsv({ data: rows, fields: [{ field: 'index' }, { field: 'code', headerName: '代码' }, { field: 'x' }], filePath: `${DIR}/l.csv` })
    expect(fake.files.get(`${DIR}/l.csv`)).toBe(`${BOM}代码,x\n600000,"a""b"\n000001,0`)
    await writeCsv({ data: rows, filePath: `${DIR}/n.csv` })
    expect(fake.files.get(`${DIR}/n.csv`)).toBe(`${BOM}600000,"a""b"\n000001,0`)
  })

  it('answers {error} when a write or a formatter fails', async () => {
    fake.failFs = true
    expect(await exportCsv({ data: [{ code: 1 }], fields: columns, filePath: `${DIR}/x.csv` })).toEqual({
      error: 'failed to open file: No space left on device',
    })
    fake.failFs = false
    // A later chunk failing fails the export too.
    let writes = 0
    const write = fake.handlers['plugin:fs|write_text_file']!
    fake.handlers['plugin:fs|write_text_file'] = (args) => {
      if (++writes === 2) throw 'forbidden path: /elsewhere'
      return write(args)
    }
    const many = Array.from({ length: 1500 }, () => ({ code: '1' }))
    expect(await exportCsv({ data: many, fields: columns, filePath: `${DIR}/y.csv` })).toEqual({
      error: 'forbidden path: /elsewhere',
    })
    const broken: ExportColumn = {
      field: 'code',
      exportValueFormatter: () => {
        throw new Error('bad row')
      },
    }
    expect(await exportCsv({ data: [{ code: 1 }], fields: [broken], filePath: `${DIR}/z.csv` })).toEqual({ error: 'bad row' })
    expect(fake.files.has(`${DIR}/z.csv`)).toBe(false)
  })
})

describe('spreadsheet export', () => {
  function readBack(path: string): { names: string[]; rows: unknown[][] } {
    const bytes = fake.binaryFiles.get(path)
    expect(bytes).toBeDefined()
    const book = XLSX.read(new Uint8Array(bytes!), { type: 'array' })
    const sheet = book.Sheets[book.SheetNames[0]!]!
    return { names: book.SheetNames, rows: XLSX.utils.sheet_to_json(sheet, { header: 1, defval: '' }) }
  }

  it('writes Sheet1 with the titles and rows by title or as lists', async () => {
    const fields: ExportColumn[] = [
      { field: 'index', headerName: '序号' },
      { field: 'code', headerName: '证券代码' },
      { field: 'qty', headerName: '委托数量' },
      { field: 'memo' },
    ]
    const data = [{ 证券代码: '600000', 委托数量: 100, code: 'not this' }, ['000001', 0, 'list'], { memo: 'by field name' }]
    const result = await exportSpreadsheet({ data, fields, filePath: `${DIR}/t.xlsx` })
    expect(result).toEqual({ success: true, path: `${DIR}/t.xlsx` })
    const { names, rows } = readBack(`${DIR}/t.xlsx`)
    expect(names).toEqual(['Sheet1'])
    expect(rows).toEqual([
      ['证券代码', '委托数量', 'memo'],
      ['600000', 100, ''],
      ['000001', 0, 'list'],
      ['', '', 'by field name'],
    ])
  })

  it('takes the titles from the first row without fields', async () => {
    const data = [{ a: 1, b: true }, { b: false }]
    expect(await exportSpreadsheet({ data, filePath: `${DIR}/k.xlsx` })).toEqual({ success: true, path: `${DIR}/k.xlsx` })
    expect(readBack(`${DIR}/k.xlsx`).rows).toEqual([
      ['a', 'b'],
      [1, true],
      ['', false],
    ])
  })

  it('reads every kind of cell back as written, and refuses text longer than a cell holds', async () => {
    const values: unknown[] = [
      'a & b <c> "d"',
      ' padded ',
      'line\nbreak\ttab',
      'bell\u0007 and \u001f',
      'reads like an escape: _x0041_',
      '中文 😀',
      '',
      -12.5,
      0,
      1e21,
      123456789.125,
      true,
      false,
    ]
    // 31 columns: names past Z (AA…AE), with null cells left out between.
    const row = Array.from({ length: 31 }, (_, i) => (i < values.length ? values[i] : i % 2 ? null : `c${i}`))
    expect(await exportSpreadsheet({ data: [row, row], filePath: `${DIR}/v.xlsx` })).toEqual({ success: true, path: `${DIR}/v.xlsx` })
    const book = XLSX.read(new Uint8Array(fake.binaryFiles.get(`${DIR}/v.xlsx`)!), { type: 'array' })
    const sheet = book.Sheets.Sheet1!
    expect(sheet['!ref']).toBe('A1:AE2')
    expect(sheet.AC2).toEqual(expect.objectContaining({ v: 'c28' }))
    expect(XLSX.utils.sheet_to_json(sheet, { header: 1, defval: null })).toEqual([row, row])

    const long = 'x'.repeat(32768)
    const refused = await exportSpreadsheet({ data: [[long]], filePath: `${DIR}/long.xlsx` })
    expect(refused).toEqual({ error: '单元格文本超过 32767 个字符' })
    expect(fake.binaryFiles.has(`${DIR}/long.xlsx`)).toBe(false)
  })

  it('writes a zip whose directory, headers, sizes and checksums agree, read without the library', async () => {
    const data = Array.from({ length: 3000 }, (_, i) => [String(600000 + i), i / 4, `备注 ${i}`])
    expect(await exportSpreadsheet({ data, fields: [{ field: 'a' }, { field: 'b' }, { field: 'c' }], filePath: `${DIR}/z.xlsx` })).toEqual({
      success: true,
      path: `${DIR}/z.xlsx`,
    })
    const file = Buffer.from(fake.binaryFiles.get(`${DIR}/z.xlsx`)!)
    const end = file.length - 22
    expect(file.readUInt32LE(end)).toBe(0x06054b50)
    const count = file.readUInt16LE(end + 10)
    const directoryAt = file.readUInt32LE(end + 16)
    expect(directoryAt + file.readUInt32LE(end + 12)).toBe(end)
    const parts = new Map<string, Buffer>()
    let at = directoryAt
    for (let n = 0; n < count; n++) {
      expect(file.readUInt32LE(at)).toBe(0x02014b50)
      const [method, crc, packed, size, nameLength] = [file.readUInt16LE(at + 10), file.readUInt32LE(at + 16), file.readUInt32LE(at + 20), file.readUInt32LE(at + 24), file.readUInt16LE(at + 28)]
      const name = file.toString('utf8', at + 46, at + 46 + nameLength)
      const local = file.readUInt32LE(at + 42)
      // the local header repeats the directory's fields
      expect(file.readUInt32LE(local)).toBe(0x04034b50)
      expect(file.subarray(local + 8, local + 28)).toEqual(file.subarray(at + 10, at + 30))
      const body = file.subarray(local + 30 + nameLength, local + 30 + nameLength + packed)
      const content = method === 8 ? inflateRawSync(body) : body
      expect([name, content.length, crc32(content)]).toEqual([name, size, crc])
      parts.set(name, content)
      at += 46 + nameLength
    }
    expect([...parts.keys()].sort()).toEqual(
      ['[Content_Types].xml', '_rels/.rels', 'xl/_rels/workbook.xml.rels', 'xl/styles.xml', 'xl/workbook.xml', 'xl/worksheets/sheet1.xml'].sort(),
    )
    const sheet = parts.get('xl/worksheets/sheet1.xml')!.toString('utf8')
    expect(sheet.match(/<row /g)).toHaveLength(3001)
    expect(sheet).toContain('<c r="C3001" t="inlineStr"><is><t>备注 2999</t></is></c>')
  })

  it('writes a large file in appended parts, with progress rising to 100', async () => {
    // Random text compresses poorly, so the file outgrows one part.
    let seed = 7
    const random = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296
    const text = () => String.fromCharCode(...Array.from({ length: 1000 }, () => 0x4e00 + Math.floor(random() * 20000)))
    const data = Array.from({ length: 2000 }, (_, i) => [i, text()])
    const progress: number[] = []
    const result = await exportSpreadsheet({ data, fields: [{ field: 'n', headerName: 'n' }, { field: 't', headerName: 't' }], filePath: `${DIR}/big.xlsx` }, (p) => progress.push(p))
    expect(result).toEqual({ success: true, path: `${DIR}/big.xlsx` })
    const writes = fake.callsOf('plugin:fs|write_file').map((a) => (a.options as { append: boolean }).append)
    expect(writes.length).toBeGreaterThan(1)
    expect(writes).toEqual([false, ...writes.slice(1).map(() => true)])
    expect(progress.at(-1)).toBe(100)
    expect(progress).toEqual([...progress].sort((a, b) => a - b))
    // The sheet's one chunk, the written-out step, then one per part.
    expect(progress.length).toBe(2 + writes.length)
    const { rows } = readBack(`${DIR}/big.xlsx`)
    expect(rows).toHaveLength(2001)
    expect(rows[2000]).toEqual(data[1999])
  }, 30_000)

  it('builds a long sheet in chunks, lists without titles starting at A1', async () => {
    const data = Array.from({ length: 9000 }, (_, i) => [i, `r${i}`])
    const progress: number[] = []
    expect(await exportSpreadsheet({ data, filePath: `${DIR}/l.xlsx` }, (p) => progress.push(p))).toEqual({
      success: true,
      path: `${DIR}/l.xlsx`,
    })
    expect(readBack(`${DIR}/l.xlsx`).rows).toEqual(data)
    // Five chunks of the sheet, each a step of its share.
    expect(progress.filter((p) => p < 60)).toEqual([12, 24, 37, 49, 55])
  })

  it('builds and writes the sheet on a worker thread: the same file and steps as on the page thread', async () => {
    const threads = await sheetWorkerThreads()
    const fields: ExportColumn[] = [{ field: 'code', headerName: '证券代码' }, { field: 'memo' }]
    const data = [
      ...Array.from({ length: 4500 }, (_, i) => ({ 证券代码: String(600000 + i), memo: i % 3 ? `m${i}` : 'a, "q" <&>' })),
      ['000001', true],
      { memo: null },
    ]
    const onPage: number[] = []
    const onThread: number[] = []
    await exportSpreadsheet({ data, fields, filePath: `${DIR}/p.xlsx` }, (p) => onPage.push(p), { createWorker: () => null })
    const result = await exportSpreadsheet({ data, fields, filePath: `${DIR}/w.xlsx` }, (p) => onThread.push(p), threads)
    expect(result).toEqual({ success: true, path: `${DIR}/w.xlsx` })
    expect(threads.started()).toBe(1)
    expect(fake.binaryFiles.get(`${DIR}/w.xlsx`)).toEqual(fake.binaryFiles.get(`${DIR}/p.xlsx`))
    expect(onThread).toEqual(onPage)
    expect(onThread).toEqual([24, 49, 55, 60, 100])
  }, 30_000)

  it.each([
    ['the thread fails', 'error', `${SHEET_WORKER_FAILED}: out of memory`],
    ['the rows cannot be sent', 'throw', 'could not be cloned'],
    ['the sheet writer fails in the worker', 'failed', 'Invalid sheet'],
  ] as const)('answers {error} and ends the worker when %s', async (_case, how, error) => {
    let ended = 0
    const worker: SheetWorkerLike = {
      onmessage: null,
      onerror: null,
      postMessage(message) {
        if (message.type !== 'rows') return void queueMicrotask(() => worker.onmessage?.({ data: { type: 'added', rows: 0 } }))
        if (how === 'throw') throw new Error('could not be cloned')
        if (how === 'error') queueMicrotask(() => worker.onerror?.({ message: 'out of memory' }))
        else queueMicrotask(() => worker.onmessage?.({ data: { type: 'failed', error: 'Invalid sheet' } }))
      },
      terminate: () => void ended++,
    }
    expect(await exportSpreadsheet({ data: [[1]], filePath: `${DIR}/e.xlsx` }, undefined, { createWorker: () => worker })).toEqual({ error })
    expect(ended).toBe(1)
    expect(fake.binaryFiles.has(`${DIR}/e.xlsx`)).toBe(false)
  })

  it('answers {error} when the write fails', async () => {
    fake.failFs = true
    expect(await exportSpreadsheet({ data: [{ a: 1 }], filePath: `${DIR}/f.xlsx` })).toEqual({
      error: 'failed to open file: No space left on device',
    })
  })
})

describe('file dialogs', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(2026, 11, 14, 9, 30))
  })

  it('offers the file in the export folder with one filter named after it', async () => {
    fake.handlers['plugin:dialog|save'] = () => '/picked/资产信息.csv'
    expect(await chooseCsvFile('资产信息', '/data/exports')).toBe('/picked/资产信息.csv')
    expect(fake.callsOf('plugin:dialog|save')[0]).toEqual({
      options: {
        defaultPath: '/data/exports/资产信息20261214.csv',
        filters: [{ name: '资产信息20261214.csv', extensions: ['csv'] }],
      },
    })
    expect(fake.callsOf('plugin:path|resolve_directory')).toHaveLength(0)
  })

  it('falls back to the desktop folder, or to the bare name when that is unknown', async () => {
    fake.handlers['plugin:dialog|save'] = () => null
    fake.handlers['plugin:path|resolve_directory'] = ({ directory }) => (directory === 18 ? '/home/trader/桌面' : null)
    expect(await chooseSpreadsheetFile('模版', '')).toBeNull()
    expect(fake.callsOf('plugin:dialog|save')[0]).toEqual({
      options: { defaultPath: '/home/trader/桌面/模版20261214.xlsx', filters: [{ name: '模版20261214.xlsx', extensions: ['xlsx'] }] },
    })
    fake.handlers['plugin:path|resolve_directory'] = () => {
      throw 'unknown path'
    }
    await chooseCsvFile('模版')
    expect((fake.callsOf('plugin:dialog|save')[1]!.options as { defaultPath: string }).defaultPath).toBe('模版20261214.csv')
    fake.handlers['plugin:dialog|save'] = () => {
      throw 'no display'
    }
    expect(await chooseCsvFile('模版', '/x')).toBeNull()
  })

  it('chooses one folder, null when cancelled or failed', async () => {
    fake.handlers['plugin:dialog|open'] = () => '/data/exports'
    expect(await chooseFolder('/data')).toBe('/data/exports')
    expect(fake.callsOf('plugin:dialog|open')[0]).toEqual({
      options: { directory: true, multiple: false, defaultPath: '/data' },
    })
    fake.handlers['plugin:dialog|open'] = () => null
    expect(await chooseFolder()).toBeNull()
    fake.handlers['plugin:dialog|open'] = () => {
      throw 'no display'
    }
    expect(await chooseFolder('/data')).toBeNull()
  })
})
