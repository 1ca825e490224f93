import * as XLSX from '@e965/xlsx'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import {
  GB18030_NOTE,
  STRAY_QUOTE,
  STRAY_QUOTE_NOTE,
  decodeCsv,
  parseCsv,
  parseSpreadsheet,
  readCsvBytes,
  readImportFile,
  splitCsv,
} from '../../src/core/importFile'
import { installFakeNative, removeFakeNative, type FakeNative } from './fakeNative'

const HEADER = '证券代码,方向,市场,价格条件,委托价格,委托数量'

describe('CSV text', () => {
  it('splits lines first, then values at commas outside quotes, doubled quotes giving one', () => {
    expect(splitCsv('a,"b,c",d\r\n"x""y",,"z,w"\nlast')).toEqual([
      { values: ['a', 'b,c', 'd'], problem: '' },
      { values: ['x"y', '', 'z,w'], problem: '' },
      { values: ['last'], problem: '' },
    ])
  })

  it('a stray quote spoils its own line only, which is kept as an error row', () => {
    const table = parseCsv(`${HEADER}\n600000,1,1,2,10,100\n"600001,1,1,2,10,100\n600002,1,1,2,10,100\n`)
    expect(table.rows.map((r) => r[0])).toEqual(['600000', '"600001', '600002'])
    expect(table.problems).toEqual(['', STRAY_QUOTE, ''])
    expect(readCsvBytes(new TextEncoder().encode(`${HEADER}\n"600001,1\n`)).notes).toEqual([STRAY_QUOTE_NOTE(1)])
  })

  it('reads the header without BOM, trimmed and unquoted; values untrimmed, missing ones empty', () => {
    const text = `\uFEFF "证券代码" ,方向,市场\r\n\r\n 600000 ,1\n   ,  ,\n000001,2,"1"\n`
    expect(parseCsv(text)).toEqual({
      columns: ['证券代码', '方向', '市场'],
      rows: [
        [' 600000 ', '1', ''],
        ['000001', '2', '1'],
      ],
    })
  })

  it('a quoted comma in a column name stays one name, so later columns keep their values', () => {
    const table = parseCsv(`"备,注",${HEADER}\nx,600000,1,1,2,10.5,100`)
    expect(table.columns).toEqual(['备,注', ...HEADER.split(',')])
    expect(table.rows[0]![table.columns.indexOf('委托数量')]).toBe('100')
  })

  it('keeps hostile column names as plain names', () => {
    const table = parseCsv('__proto__,constructor\n{"polluted":1},x')
    expect(table.columns).toEqual(['__proto__', 'constructor'])
    expect(({} as Record<string, unknown>).polluted).toBeUndefined()
  })

  it('a file with only blank lines has no columns and no rows', () => {
    expect(parseCsv('\r\n  \n')).toEqual({ columns: [], rows: [] })
  })
})

const hex = (text: string) => Uint8Array.from(text.match(/../g)!.map((h) => parseInt(h, 16)))
// The header line and "中文" as a spreadsheet program on a Chinese system saves them (GB18030).
const GB_HEADER = hex('d6a4c8afb4fac2eb2cb7bdcff22ccad0b3a12cbcdbb8f1ccf5bcfe2cceafcdd0bcdbb8f12cceafcdd0cafdc1bf0a')
const GB_WORD = hex('d6d0cec4')
const join = (...parts: Uint8Array[]) => Uint8Array.from(parts.flatMap((p) => [...p]))
const utf8 = (text: string) => new TextEncoder().encode(text)

describe('CSV encodings', () => {
  it.each([
    ['UTF-8', utf8(`${HEADER}\n中文\n`), []],
    ['UTF-8 with BOM', join(hex('efbbbf'), utf8(`${HEADER}\n中文\n`)), []],
    ['GB18030', join(GB_HEADER, GB_WORD, hex('0a')), [GB18030_NOTE]],
  ])('%s reads as the same text', (_name, bytes, notes) => {
    const decoded = decodeCsv(bytes)
    expect(decoded.text.replace(/^\uFEFF/, '')).toBe(`${HEADER}\n中文\n`)
    expect(decoded.notes).toEqual(notes)
  })

  it('a BOM wins over a guess: UTF-8 marked bytes stay UTF-8 even when broken', () => {
    const decoded = decodeCsv(join(hex('efbbbf'), GB_WORD))
    expect(decoded.notes).toEqual([])
    expect(decoded.text).not.toContain('中文')
  })

  it('a GB18030 file reads its header and rows, noted', () => {
    const table = readCsvBytes(join(GB_HEADER, utf8('600000,1,1,2,10,100\n')))
    expect(table.columns).toEqual(HEADER.split(','))
    expect(table.rows).toEqual([['600000', '1', '1', '2', '10', '100']])
    expect(table.notes).toEqual([GB18030_NOTE])
  })
})

function workbookBytes(rows: unknown[][], bookType: 'xlsx' | 'xls'): Uint8Array {
  const book = XLSX.utils.book_new()
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), 'Sheet1')
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([['ignored']]), 'Other')
  return new Uint8Array(XLSX.write(book, { type: 'array', bookType }) as ArrayBuffer)
}

describe('spreadsheets', () => {
  it.each(['xlsx', 'xls'] as const)('reads the first sheet of %s as formatted texts', async (bookType) => {
    const bytes = workbookBytes(
      [
        ['\uFEFF证券代码 ', '方向', '委托价格', '委托数量'],
        ['000001', 1, 13.2, 1000],
        ['', '', '', ''],
        ['600000', 2, null, 200],
      ],
      bookType,
    )
    expect(await parseSpreadsheet(bytes)).toEqual({
      columns: ['证券代码', '方向', '委托价格', '委托数量'],
      rows: [
        ['000001', '1', '13.2', '1000'],
        ['600000', '2', '', '200'],
      ],
    })
  })
})

describe('reading a chosen file', () => {
  let fake: FakeNative
  beforeEach(() => {
    fake = installFakeNative()
  })
  afterEach(() => removeFakeNative())

  it('picks the reader by extension in any case', async () => {
    const xlsx = Array.from(workbookBytes([['证券代码'], ['600000']], 'xlsx'))
    const csv = Array.from(new TextEncoder().encode('\uFEFF证券代码\n600001'))
    fake.handlers['plugin:fs|read_file'] = ({ path }) => (String(path).endsWith('.XLSX') ? xlsx : csv)
    expect((await readImportFile('/d/订单.XLSX')).rows).toEqual([['600000']])
    expect(await readImportFile('/d/orders.txt')).toEqual({ columns: ['证券代码'], rows: [['600001']] })
    expect(fake.callsOf('plugin:fs|read_file')).toEqual([{ path: '/d/订单.XLSX' }, { path: '/d/orders.txt' }])
  })

  it('a file that is no workbook gives no rows; a read failure rejects with its text', async () => {
    fake.handlers['plugin:fs|read_file'] = () => [1, 2, 3, 4, 5]
    expect((await readImportFile('/d/bad.xlsx')).rows).toEqual([])
    fake.handlers['plugin:fs|read_file'] = ({ path }) => {
      throw `failed to open file at path: ${path}: No such file or directory`
    }
    await expect(readImportFile('/d/gone.csv')).rejects.toBe('failed to open file at path: /d/gone.csv: No such file or directory')
  })
})
