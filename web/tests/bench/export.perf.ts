// 100,000 list rows exported to CSV and to xlsx through the page's export
// functions, against writing the same rows once with the same library: the
// CSV cells joined into one text and written in one call, the xlsx sheet built
// with the library's defaults and written at once. The native side is the test double, whose calls
// cross a JSON round trip as the bridge's do. Prints the medians, the ratio and
// the progress values the export reported. The xlsx export runs its sheet
// worker on a real thread, as the page does; beside the ratio it prints the
// longest block of this (the page's) thread, seen as the longest gap between
// ticks of a 5 ms timer, and the same for one run with the sheet built on
// this thread, as before the worker.
import * as XLSX from '@e965/xlsx'
import { afterAll, beforeAll, expect, it } from 'vitest'
import { csvCell, exportCsv, exportedValue, exportSpreadsheet, type ExportColumn } from '../../src/core/fileExport'
import { installFakeNative, removeFakeNative, type FakeNative } from '../core/fakeNative'
import { sheetWorkerThreads } from '../core/sheetWorkerThread'

// EXPORT_ROWS=20000 for a machine whose memory does not hold the 100,000-row sheets.
const ROWS = Number(process.env.EXPORT_ROWS ?? 100_000)
const RUNS = 3
const DIR = '/bench'

const SIDES = new Map([
  ['B', '买入'],
  ['S', '卖出'],
])
const columns: ExportColumn[] = [
  { field: 'index', headerName: '序号' },
  { field: 'stockCode', headerName: '证券代码' },
  { field: 'stockName', headerName: '证券名称' },
  { field: 'side', headerName: '方向', exportEnumMap: SIDES },
  { field: 'price', headerName: '委托价格' },
  { field: 'qty', headerName: '委托数量' },
  { field: 'dealQty', headerName: '成交数量' },
  { field: 'dealPrice', headerName: '成交均价' },
  { field: 'status', headerName: '状态', exportEnumMap: { 0: '未报', 1: '已报', 2: '部成', 3: '已成', 4: '已撤' } },
  { field: 'entrustTime', headerName: '委托时间' },
  { field: 'orderNo', headerName: '委托编号' },
  { field: 'channel', headerName: '通道' },
  { field: 'remark', headerName: '备注', exportValueFormatter: ({ value }) => (value ? String(value) : '') },
  { field: 'cancelable', headerName: '可撤' },
]

function makeRows(): Record<string, unknown>[] {
  return Array.from({ length: ROWS }, (_, i) => ({
    index: i + 1,
    stockCode: String(600000 + (i % 3000)),
    stockName: `股票${i % 3000}`,
    side: i % 2 ? 'B' : 'S',
    price: 10.5 + (i % 100) / 100,
    qty: 100 * ((i % 50) + 1),
    dealQty: 100 * (i % 7),
    dealPrice: 10.25 + (i % 30) / 100,
    status: i % 5,
    entrustTime: `09:${String(30 + (i % 30)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`,
    orderNo: `A${String(i).padStart(9, '0')}`,
    channel: i % 3,
    remark: i % 10 === 0 ? 'note, with "quotes"' : '',
    cancelable: i % 4 === 0,
  }))
}

let fake: FakeNative
let rows: Record<string, unknown>[]
const kept = columns.filter((c) => c.field !== 'index')
// Binary files by path, as the parts that were written.
const written = new Map<string, Uint8Array[]>()

beforeAll(() => {
  fake = installFakeNative()
  fake.dirs.add(DIR)
  // The double's own binary write copies the whole file as a list of numbers
  // at every appended part, and its call log keeps every part: at 100,000
  // rows that bookkeeping, not either side's export, filled the worker's heap.
  // Here each part is kept as bytes, as the native side puts them on disk.
  fake.handlers['plugin:fs|write_file'] = ({ path, data, options }) => {
    const append = (options as { append?: boolean }).append === true
    const parts = append ? (written.get(path as string) ?? []) : []
    parts.push(Uint8Array.from(data as number[]))
    written.set(path as string, parts)
    fake.calls.length = 0
    return null
  }
  rows = makeRows()
})
afterAll(() => removeFakeNative())

function cellsOf(data: Record<string, unknown>[]): unknown[][] {
  return data.map((row, i) => kept.map((c) => exportedValue(c, row, i)))
}

async function baselineCsv(path: string): Promise<void> {
  const header = kept.map((c) => csvCell(c.headerName ?? c.field)).join(',')
  const body = cellsOf(rows)
    .map((cells) => cells.map(csvCell).join(','))
    .join('\n')
  await fake.invoke('plugin:fs|write_text_file', { path, data: '\uFEFF' + header + '\n' + body, options: { append: false, create: true } })
}

async function baselineXlsx(path: string): Promise<void> {
  const sheetRows: unknown[][] = [kept.map((c) => c.headerName ?? c.field), ...cellsOf(rows)]
  const book = XLSX.utils.book_new()
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(sheetRows), 'Sheet1')
  const bytes = new Uint8Array(XLSX.write(book, { type: 'array', bookType: 'xlsx' }) as ArrayBuffer)
  // In calls of 1 MB: the whole list in one call runs the worker out of memory.
  for (let start = 0; start < bytes.length; start += 1 << 20)
    await fake.invoke('plugin:fs|write_file', {
      path,
      data: Array.from(bytes.subarray(start, start + (1 << 20))),
      options: { append: start > 0, create: true },
    })
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]!
}

/** Runs the work while a 5 ms timer ticks; the longest gap between ticks (or from the last tick to the end). */
async function longestBlock(work: () => Promise<unknown>): Promise<number> {
  let last = performance.now()
  let longest = 0
  const timer = setInterval(() => {
    const now = performance.now()
    longest = Math.max(longest, now - last)
    last = now
  }, 5)
  try {
    await work()
  } finally {
    clearInterval(timer)
  }
  return Math.max(longest, performance.now() - last)
}

async function measure(
  name: string,
  ours: (onProgress: (percent: number) => void) => Promise<unknown>,
  baseline: () => Promise<void>,
  block?: () => Promise<string>,
) {
  const oursMs: number[] = []
  const baseMs: number[] = []
  const sizes = { ours: 0, base: 0 }
  const writtenSize = () => [...written.values(), ...fake.files.values()].reduce((n, f) => n + (typeof f === 'string' ? new TextEncoder().encode(f).length : f.reduce((m, p) => m + p.length, 0)), 0)
  const blocks: number[] = []
  let progress: number[] = []
  // The longest the progress rested, per run: from the start to its first
  // step, between steps, and from its last step to the end.
  const rests: number[] = []
  for (let run = 0; run < RUNS; run++) {
    // Alternate the order so that warm-up and collection fall on both sides.
    const steps = run % 2 ? ['base', 'ours'] : ['ours', 'base']
    for (const step of steps) {
      fake.files.clear()
      written.clear()
      fake.calls.length = 0
      const start = performance.now()
      if (step === 'ours') {
        progress = []
        const stepAt: number[] = [start]
        const onProgress = (percent: number) => {
          stepAt.push(performance.now())
          progress.push(percent)
        }
        let result: unknown
        blocks.push(await longestBlock(async () => (result = await ours(onProgress))))
        oursMs.push(performance.now() - start)
        sizes.ours = writtenSize()
        stepAt.push(performance.now())
        rests.push(Math.max(...stepAt.slice(1).map((t, i) => t - stepAt[i]!)))
        expect(result).toMatchObject({ success: true })
      } else {
        await baseline()
        baseMs.push(performance.now() - start)
        sizes.base = writtenSize()
      }
    }
  }
  const o = median(oursMs)
  const b = median(baseMs)
  const compared = block ? `, ${await block()}` : ''
  console.log(
    `${name.padEnd(18)} ours ${o.toFixed(1).padStart(8)} ms   baseline ${b.toFixed(1).padStart(8)} ms   ratio ${(o / b).toFixed(2)}   goal 1.5   longest main-thread block ${median(blocks).toFixed(0)} ms${compared}   progress rests at most ${median(rests).toFixed(0)} ms   file ${(sizes.ours / 1e6).toFixed(1)} MB (baseline ${(sizes.base / 1e6).toFixed(1)})   progress ${progress.length} steps: ${progress.slice(0, 3).join(', ')} … ${progress.at(-1)}`,
  )
}

it('exports 100,000 rows to CSV and xlsx', async () => {
  await measure(
    `CSV ${ROWS} rows`,
    (onProgress) => exportCsv({ data: rows, fields: columns, filePath: `${DIR}/o.csv` }, onProgress),
    () => baselineCsv(`${DIR}/b.csv`),
  )
  const threads = await sheetWorkerThreads()
  await measure(
    `xlsx ${ROWS} rows`,
    (onProgress) => exportSpreadsheet({ data: cellsOf(rows), fields: columns, filePath: `${DIR}/o.xlsx` }, onProgress, threads),
    () => baselineXlsx(`${DIR}/b.xlsx`),
    async () => {
      const data = cellsOf(rows)
      const ms = await longestBlock(() =>
        exportSpreadsheet({ data, fields: columns, filePath: `${DIR}/s.xlsx` }, undefined, { createWorker: () => null }),
      )
      return `${ms.toFixed(0)} ms with the sheet on this thread`
    },
  )
  expect(threads.started()).toBe(RUNS)
}, 1_200_000)
