// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { GridApi } from 'ag-grid-community'
import GridView from '../../src/components/grid/GridView.vue'
import DovTransfer from '../../src/screens/transfer/DovTransfer.vue'
import TransferForm from '../../src/screens/transfer/TransferForm.vue'
import { resetTaskNotices, setTaskNotices } from '../../src/stores/backgroundTasks'
import { useSettingStore } from '../../src/stores/setting'
import type { FakeNative } from '../core/fakeNative'
import { push } from '../core/linkTestSupport'
import { setUpTrading, tearDownTrading, type TradeServer } from '../trade/tradeSupport'

let fake: FakeNative
let server: TradeServer
let wrapper: VueWrapper | null = null

afterEach(async () => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  resetTaskNotices()
  await tearDownTrading()
})

const record = (id: number, patch: Record<string, unknown> = {}) => ({
  id,
  bizNo: `B${id}`,
  side: 1,
  amount: 1_234_500,
  status: 0,
  source: 1,
  requestTime: 1_700_000_000,
  resultTime: 0,
  errorId: '',
  error: '',
  ...patch,
})

const gridApi = () => (wrapper!.findComponent(GridView).vm as unknown as { api: GridApi | null }).api

/** The grid's displayed rows (after sort and filter) as [bizNo, status]. */
function shownRows(): [unknown, unknown][] {
  const api = gridApi()
  if (!api) return []
  api.flushAsyncTransactions()
  const out: [unknown, unknown][] = []
  api.forEachNodeAfterFilterAndSort((node) => out.push([node.data.bizNo, node.data.status]))
  return out
}

describe('funds-transfer screen', { timeout: 30_000 }, () => {
  it('shows the form beside the log, follows the pushes and exports the log', async () => {
    ;({ fake, server } = await setUpTrading([1, 2]))
    server.answers['192'] = (_d, cluster) =>
      cluster === 1 ? { results: [record(1, { status: 1, resultTime: 1_700_000_100 })] } : { results: [record(2)] }
    wrapper = mount(DovTransfer, { attachTo: document.body })
    await flushPromises()
    expect(wrapper.findComponent(TransferForm).props('clusters')).toEqual([1, 2])
    expect(server.sent('192').map(([, , c]) => c)).toEqual([1, 2])
    expect(document.querySelector('.list-head__title')?.textContent).toBe('划拨记录')
    // Only export and refresh in the header.
    expect([...document.querySelectorAll('.list-head__icon')].map((i) => [...i.classList].find((c) => c.startsWith('list-head__') && c !== 'list-head__icon'))).toEqual([
      'list-head__export',
      'list-head__refresh',
    ])
    await vi.waitFor(() => expect(shownRows().length).toBe(2))
    // A running transfer (no end time yet) shows on top.
    expect(shownRows()).toEqual([
      ['B2', 0],
      ['B1', 1],
    ])

    push(fake, 2, '191', record(2, { status: 2, resultTime: 1_700_000_200, error: '主柜可取资金不足' }))
    push(fake, 1, '191', record(3))
    await vi.waitFor(() => expect(shownRows().length).toBe(3))
    // The running transfer on top, then the newest end time first.
    await vi.waitFor(() =>
      expect(shownRows()).toEqual([
        ['B3', 0],
        ['B2', 2],
        ['B1', 1],
      ]),
    )

    // The status filter's boxes: only finished transfers.
    await gridApi()!.setColumnFilterModel('status', { values: [1, 2] })
    gridApi()!.onFilterChanged()
    await vi.waitFor(() =>
      expect(shownRows()).toEqual([
        ['B2', 2],
        ['B1', 1],
      ]),
    )
    await gridApi()!.setColumnFilterModel('status', null)
    gridApi()!.onFilterChanged()

    fake.handlers['plugin:dialog|save'] = () => '/exports/log.csv'
    fake.dirs.add('/exports')
    useSettingStore().setSetting('exportPath', '/exports')
    const notices: string[] = []
    setTaskNotices({ success: (content, title) => notices.push(`${content} ${title}`) })
    ;(document.querySelector('.list-head__export') as HTMLElement).click()
    await vi.waitFor(() => expect(notices).toEqual(['Dovrem与主柜划拨记录 导出成功']))
    const lines = fake.files.get('/exports/log.csv')!.replace('\uFEFF', '').split('\n')
    expect(lines[0]).toBe('流水号,划拨方向,划拨金额,状态,划拨来源,发起时间,结束时间,错误ID,错误信息')
    expect(lines.slice(1).map((l) => l.split(',').slice(0, 5).join(','))).toEqual([
      'B3,主柜 > dovrem,123.45,处理中,客户端',
      'B1,主柜 > dovrem,123.45,成功,客户端',
      'B2,主柜 > dovrem,123.45,失败,客户端',
    ])
  })
})
