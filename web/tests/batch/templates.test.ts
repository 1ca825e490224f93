import * as XLSX from '@e965/xlsx'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { downloadCsvTemplate, downloadExcelTemplate, type TemplateDeps } from '../../src/screens/batch/templates'
import { parseSpreadsheet } from '../../src/core/importFile'
import { installFakeNative, removeFakeNative, type FakeNative } from '../core/fakeNative'

let fake: FakeNative
let saveAnswer: string | null

beforeEach(() => {
  fake = installFakeNative()
  fake.dirs.add('/out')
  saveAnswer = null
  fake.handlers['plugin:dialog|save'] = () => saveAnswer
})
afterEach(() => removeFakeNative())

function deps() {
  const log: string[] = []
  const tasks: (() => Promise<unknown>)[] = []
  const d: TemplateDeps = {
    exportPath: '/out',
    addTask: (task, name, type) => {
      log.push(`task ${name} ${type}`)
      tasks.push(task)
    },
    updateProgress: (name, percent) => void log.push(`progress ${name} ${percent}`),
    showError: (text) => void log.push(`error ${text}`),
  }
  return { d, log, tasks }
}

describe('templates', () => {
  it('writes the CSV template in the export folder as a background task', async () => {
    saveAnswer = '/out/普通交易下单模版.csv'
    const { d, log, tasks } = deps()
    expect(await downloadCsvTemplate(d)).toBe(true)
    const options = fake.callsOf('plugin:dialog|save')[0]!.options as { defaultPath: string; filters: { extensions: string[] }[] }
    expect(options.defaultPath).toMatch(/^\/out\/普通交易下单模版\d{8}\.csv$/)
    await tasks[0]!()
    expect(fake.files.get('/out/普通交易下单模版.csv')).toBe('\uFEFF证券代码,方向,市场,价格条件,委托价格,委托数量\n000001,1,2,2,13.2,1000')
    expect(log).toEqual(['task 普通交易下单模版 导出CSV', 'progress 普通交易下单模版 100'])
  })

  it('writes the spreadsheet template that reads back as the same table', async () => {
    saveAnswer = '/out/t.xlsx'
    const { d, log, tasks } = deps()
    await downloadExcelTemplate(d)
    await tasks[0]!()
    const data = new Uint8Array(fake.binaryFiles.get('/out/t.xlsx')!)
    expect(XLSX.read(data, { type: 'array' }).SheetNames).toEqual(['Sheet1'])
    expect(await parseSpreadsheet(data)).toEqual({
      columns: ['证券代码', '方向', '市场', '价格条件', '委托价格', '委托数量'],
      rows: [['000001', '1', '2', '2', '13.2', '1000']],
    })
    expect(log[0]).toBe('task 普通交易下单模版 导出Excel')
  })

  it('does nothing when the save dialog is cancelled and shows a write error', async () => {
    const { d, log, tasks } = deps()
    expect(await downloadCsvTemplate(d)).toBe(false)
    expect(tasks).toEqual([])
    saveAnswer = '/nowhere/t.csv'
    await downloadCsvTemplate(d)
    const result = await tasks[0]!()
    expect(result).toEqual({ error: expect.stringContaining('No such file or directory') })
    expect(log.at(-1)).toMatch(/^error failed to open file/)
  })
})
