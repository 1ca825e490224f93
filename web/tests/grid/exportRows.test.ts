import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { ColumnState } from 'ag-grid-community'
import { toExportRow } from '../../src/components/grid/exportRows'
import {
  SELECTION_COLUMN_ID,
  asLayout,
  exportColumnsOf,
  layoutFits,
  moveEntry,
  panelEntriesFrom,
  pinnedOffset,
} from '../../src/components/grid/columnLayout'
import { createOrderColumns } from '../../src/components/grid/orderColumns'
import { exportedValue } from '../../src/core/fileExport'

const fileExport = vi.hoisted(() => ({
  chooseCsvFile: vi.fn<(prefix: string, folder?: string) => Promise<string | null>>(),
  exportCsv: vi.fn<(request: unknown, onProgress?: (p: number) => void) => Promise<unknown>>(),
}))
vi.mock('../../src/core/fileExport', async (original) => ({
  ...(await original<typeof import('../../src/core/fileExport')>()),
  ...fileExport,
}))

const { exportList } = await import('../../src/components/grid/listExport')
const { useBackgroundTasksStore, setTaskNotices, resetTaskNotices } = await import('../../src/stores/backgroundTasks')
const { useSettingStore } = await import('../../src/stores/setting')

const localTime = (seconds: number) => {
  const d = new Date(seconds * 1000)
  const two = (n: number) => String(n).padStart(2, '0')
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
}

describe('export rows', () => {
  it('divides the price fields by 10,000 and writes the times as times of day', () => {
    const row = {
      code: '600000',
      price: 123400,
      dealPrice: 0,
      dealMoney: 1,
      totalDealMoney: 99999,
      presentPrice: 10000,
      amount: '5000',
      avgPrice: null,
      totalBuyDealMoney: 20000,
      totalSellDealMoney: -30000,
      quantity: 1234500,
      entrustTime: 1700000000,
      dealTime: 0,
      requestTime: null,
    }
    const out = toExportRow(row)
    expect(out).toEqual({
      code: '600000',
      price: 12.34,
      dealPrice: 0,
      dealMoney: 0.0001,
      totalDealMoney: 9.9999,
      presentPrice: 1,
      amount: '5000',
      avgPrice: null,
      totalBuyDealMoney: 2,
      totalSellDealMoney: -3,
      quantity: 1234500,
      entrustTime: localTime(1700000000),
      dealTime: '--',
      requestTime: '--',
    })
    expect(row.price).toBe(123400) // the list row is left alone
    expect('cancelTime' in out).toBe(false)
  })
})

describe('column layout', () => {
  const defs = createOrderColumns(['algoOrderId', 'basketOrderId'])
  const stateOf = (fields: string[], extra: Record<string, Partial<ColumnState>> = {}): ColumnState[] =>
    fields.map((colId) => ({ colId, pinned: ['code', 'name', 'side'].includes(colId) ? 'left' : null, hide: false, ...extra[colId] }))
  const fields = defs.map((d) => d.field!)

  it('fits only a layout naming every defined field, the selection column aside', () => {
    expect(layoutFits(stateOf(fields), defs)).toBe(true)
    expect(layoutFits(stateOf([SELECTION_COLUMN_ID, ...fields]), defs)).toBe(true)
    expect(layoutFits(stateOf(fields.slice(1)), defs)).toBe(false) // one column fewer
    expect(layoutFits(stateOf([...fields.slice(1), 'other']), defs)).toBe(false)
    expect(asLayout([{ colId: 'a' }])).toEqual([{ colId: 'a' }])
    expect(asLayout({ colId: 'a' })).toBeNull()
    expect(asLayout([{ width: 3 }])).toBeNull()
  })

  it('lists the unpinned columns in layout order for the panel, and counts the pinned offset', () => {
    const layout = stateOf([SELECTION_COLUMN_ID, 'code', 'name', 'side', 'xid', 'price'], { xid: { hide: true } })
    expect(panelEntriesFrom(layout, defs)).toEqual([
      { show: false, field: 'xid', headerName: 'XID' },
      { show: true, field: 'price', headerName: '委托价格' },
    ])
    expect(pinnedOffset(defs, true)).toBe(4)
    expect(pinnedOffset(defs, false)).toBe(3)
  })

  it('exports the pinned columns, then the shown panel columns in panel order', () => {
    const withIndex = [{ field: 'index', headerName: '序号', pinned: 'left' as const }, ...defs]
    const entries = [
      { show: true, field: 'price', headerName: '委托价格' },
      { show: false, field: 'xid', headerName: 'XID' },
      { show: true, field: 'status', headerName: '报单状态' },
      { show: true, field: 'extra', headerName: '其它' },
    ]
    expect(exportColumnsOf(withIndex, entries).map((c) => c.field)).toEqual(['code', 'name', 'side', 'price', 'status', 'extra'])
  })

  it('moves a panel entry, the others closing up', () => {
    expect(moveEntry(['a', 'b', 'c', 'd'], 0, 2)).toEqual(['b', 'c', 'a', 'd'])
    expect(moveEntry(['a', 'b', 'c', 'd'], 3, 0)).toEqual(['d', 'a', 'b', 'c'])
    expect(moveEntry(['a', 'b'], 5, 0)).toEqual(['a', 'b'])
  })

  it('exports enumerated columns by name through the export helpers', () => {
    const status = defs.find((d) => d.field === 'status')!
    expect(exportedValue({ ...status, field: 'status' }, { status: 1 }, 0)).toBe('全部成交')
    expect(exportedValue({ ...status, field: 'status' }, { status: 9 }, 0)).toBe(9)
  })
})

describe('list export', () => {
  const notices: string[] = []

  beforeEach(() => {
    setActivePinia(createPinia())
    fileExport.chooseCsvFile.mockReset()
    fileExport.exportCsv.mockReset()
    notices.length = 0
    resetTaskNotices()
    setTaskNotices({
      warning: (t) => notices.push(`warning:${t}`),
      success: (c, t) => notices.push(`${t}:${c}`),
      failure: (c, t) => notices.push(`${t}:${c}`),
    })
  })

  it('writes the rows with the columns as a background task named after the prefix', async () => {
    useSettingStore().setSetting('exportPath', '/home/u/exports')
    fileExport.chooseCsvFile.mockResolvedValue('/home/u/exports/委托20240102.csv')
    let release: () => void = () => {}
    fileExport.exportCsv.mockImplementation(async (_request, onProgress) => {
      onProgress?.(40)
      await new Promise<void>((r) => (release = r))
      return { success: true, path: 'x' }
    })
    const columns = [{ field: 'code', headerName: '证券代码' }]
    const rows = [{ code: '600000' }]

    expect(await exportList({ prefix: '委托', columns, rows })).toBe(true)
    expect(fileExport.chooseCsvFile).toHaveBeenCalledWith('委托', '/home/u/exports')
    const tasks = useBackgroundTasksStore()
    expect(tasks.tasks.map((t) => [t.name, t.type, t.progress])).toEqual([['委托', '导出', 40]])
    expect(fileExport.exportCsv.mock.calls[0]![0]).toEqual({ data: rows, fields: columns, filePath: '/home/u/exports/委托20240102.csv' })

    // A second export of the same list while the first runs is refused.
    await exportList({ prefix: '委托', columns, rows })
    expect(notices).toContain('warning:委托导出已经在后台中执行，请勿重复操作。')

    release()
    await vi.waitFor(() => expect(notices).toContain('导出成功:委托'))
  })

  it('does nothing when the file choice is cancelled; the desktop is the default folder', async () => {
    fileExport.chooseCsvFile.mockResolvedValue(null)
    expect(await exportList({ prefix: '成交', columns: [], rows: [] })).toBe(false)
    expect(fileExport.chooseCsvFile).toHaveBeenCalledWith('成交', undefined)
    expect(fileExport.exportCsv).not.toHaveBeenCalled()
    expect(useBackgroundTasksStore().length).toBe(0)
  })

  it('reports a failed write as a failed task', async () => {
    fileExport.chooseCsvFile.mockResolvedValue('/tmp/a.csv')
    fileExport.exportCsv.mockResolvedValue({ error: 'disk full' })
    await exportList({ prefix: '持仓', columns: [], rows: [] })
    await vi.waitFor(() => expect(notices).toContain('导出失败:持仓'))
  })
})
