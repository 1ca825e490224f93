import * as XLSX from '@e965/xlsx'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { parseCsv, parseSpreadsheet, readImportFile, splitCsv } from '../../src/core/importFile'
import { installFakeNative, removeFakeNative, type FakeNative } from './fakeNative'

const HEADER = '证券代码,方向,市场,价格条件,委托价格,委托数量'

describe('CSV text', () => {
  it('splits at commas and line ends outside quotes, doubled quotes giving one', () => {
    expect(splitCsv('a,"b,c",d\r\n"x""y",,"z\nw"\nlast')).toEqual([
      ['a', 'b,c', 'd'],
      ['x"y', '', 'z\nw'],
      ['last'],
    ])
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
