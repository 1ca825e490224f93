// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import FundsPanel from '../../src/components/trading/funds/FundsPanel.vue'
import { linkClient } from '../../src/core/linkClient'
import { pageBus } from '../../src/core/pageBus'
import { resetTaskNotices, setTaskNotices } from '../../src/stores/backgroundTasks'
import { useFundStore } from '../../src/stores/fund'
import { useSettingStore } from '../../src/stores/setting'
import { installFakeNative, removeFakeNative, type FakeNative } from '../core/fakeNative'
import { connectable } from '../core/linkTestSupport'

const fileExport = vi.hoisted(() => ({
  chooseCsvFile: vi.fn<(prefix: string, folder?: string) => Promise<string | null>>(),
  exportCsv: vi.fn<(request: unknown, onProgress?: (p: number) => void) => Promise<unknown>>(),
}))
vi.mock('../../src/core/fileExport', () => fileExport)

let fake: FakeNative
let pinia: Pinia
let wrapper: VueWrapper | null = null
const notices: string[] = []

// What the push handling hands the "fund" store for PUSH_ASSET.
function pushAsset(cluster: number, funds: Record<string, unknown>) {
  linkClient.notify('151', { [cluster]: [funds] })
}

async function mountPanel(clusters: number[]) {
  for (const cluster of clusters) await linkClient.connect(`ws://${cluster}`, cluster)
  useFundStore().listenerFundUpdate()
  wrapper = mount(FundsPanel, { global: { plugins: [pinia] }, props: { showAssetDetail: false } })
  return wrapper
}

beforeEach(() => {
  window.innerWidth = 1600
  fake = installFakeNative()
  connectable(fake)
  fake.handlers.ws_request = () => null
  pinia = createPinia()
  setActivePinia(pinia)
  notices.length = 0
  setTaskNotices({
    warning: (text) => notices.push(`warning ${text}`),
    success: (content, title) => notices.push(`${title} ${content}`),
    failure: (content, title) => notices.push(`${title} ${content}`),
  })
  fileExport.chooseCsvFile.mockReset()
  fileExport.exportCsv.mockReset()
})
afterEach(async () => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
  await linkClient.disconnectAll()
  resetTaskNotices()
  removeFakeNative()
  pageBus.clear()
})

const heads = (w: VueWrapper) => w.findAll('.funds-head')

describe('FundsPanel', () => {
  it('shows one unnamed section for one cluster', async () => {
    const w = await mountPanel([2])
    expect(heads(w)).toHaveLength(1)
    expect(w.find('.funds-head__name').exists()).toBe(false)
    expect(heads(w)[0]!.text()).toContain('可用资金：-- 元')
  })

  it('shows a named section per cluster in cluster order, with the figures of its push', async () => {
    const w = await mountPanel([2, 1])
    pushAsset(2, { buyingPower: 1234567.5, totalAsset: 2000000, totalMarketValue: 765432.5 })
    await flushPromises()
    expect(heads(w).map((h) => h.find('.funds-head__name').text())).toEqual(['上海中心', '深圳中心'])
    const sz = heads(w)[1]!
    expect(sz.find('.funds-head__buying-power').text()).toBe('可用资金：1,234,567.5 元')
    expect(sz.find('.funds-head__total-asset').text()).toBe('总资产：2,000,000 元')
    expect(sz.find('.funds-head__market-value').text()).toBe('总市值：765,432.5 元')
    // refresh and expand sit on the first section only
    expect(heads(w).map((h) => h.find('.funds-head__refresh').exists())).toEqual([true, false])
    expect(heads(w).map((h) => h.find('.funds-head__expand').exists())).toEqual([true, false])
  })

  it('leaves the market value out when the window is at most 1400 px wide', async () => {
    window.innerWidth = 1400
    const w = await mountPanel([1])
    expect(w.find('.funds-head__market-value').exists()).toBe(false)
    window.innerWidth = 1401
    window.dispatchEvent(new Event('resize'))
    await flushPromises()
    expect(w.find('.funds-head__market-value').exists()).toBe(true)
  })

  it('refreshes all funds once per second at most', async () => {
    vi.useFakeTimers()
    const w = await mountPanel([1, 2])
    const refresh = w.find('.funds-head__refresh')
    await refresh.trigger('click')
    await refresh.trigger('click')
    expect(refresh.classes()).toContain('is-spinning')
    expect(fake.callsOf('ws_request').map((c) => [c.cmd, c.cluster])).toEqual([
      ['15', 1],
      ['15', 2],
    ])
    await vi.advanceTimersByTimeAsync(1000)
    expect(refresh.classes()).not.toContain('is-spinning')
    await refresh.trigger('click')
    expect(fake.callsOf('ws_request')).toHaveLength(4)
  })

  it('opens detail tables per section and reports whether any is open', async () => {
    const w = await mountPanel([1, 2])
    pushAsset(1, { totalAsset: 1500000, totalMarketValue: 0, buyingPower: 9876.5, withdrawableAmount: 'n/a' })
    await flushPromises()
    const details = w.findAll('.funds-head__detail')
    expect(details[0]!.attributes('title')).toBe('展开详情')
    await details[0]!.trigger('click')
    await details[1]!.trigger('click')
    expect(w.findAll('.funds-panel__detail')).toHaveLength(2)
    expect(details[0]!.attributes('title')).toBe('收起详情')
    const rows = w.findAll('.funds-panel__section')[0]!.findAll('.el-table__body tr').map((r) => r.text())
    expect(rows).toEqual(['总资产1,500,000', '总市值0', '可用资金9,876.5', '可取资金n/a'])
    await details[0]!.trigger('click')
    await details[1]!.trigger('click')
    expect(w.emitted('update:showAssetDetail')).toEqual([[true], [false]])
    await w.find('.funds-head__expand').trigger('click')
    await w.find('.funds-head__expand').trigger('click')
    expect(w.emitted('expand')).toEqual([[true], [false]])
  })

  it('exports a section as the background task "资产信息"', async () => {
    useSettingStore(pinia).setSetting('exportPath', 'D:/out')
    fileExport.chooseCsvFile.mockResolvedValue('D:/out/资产信息20261214.csv')
    fileExport.exportCsv.mockImplementation(async (_request, onProgress) => {
      onProgress?.(100)
      return { success: true, path: 'D:/out/资产信息20261214.csv' }
    })
    const w = await mountPanel([1, 2])
    pushAsset(2, { totalAsset: 10, totalMarketValue: 0, buyingPower: 10, withdrawableAmount: 5 })
    await flushPromises()
    await w.findAll('.funds-head__download')[1]!.trigger('click')
    await flushPromises()
    expect(fileExport.chooseCsvFile).toHaveBeenCalledWith('资产信息', 'D:/out')
    expect(fileExport.exportCsv.mock.calls[0]![0]).toEqual({
      data: [{ center: '深圳中心', totalAsset: 10, totalMarketValue: 0, buyingPower: 10, withdrawableAmount: 5 }],
      fields: [
        { field: 'center', headerName: '中心' },
        { field: 'totalAsset', headerName: '总资产' },
        { field: 'totalMarketValue', headerName: '总市值' },
        { field: 'buyingPower', headerName: '可用资金' },
        { field: 'withdrawableAmount', headerName: '可取资金' },
      ],
      filePath: 'D:/out/资产信息20261214.csv',
    })
    expect(notices).toEqual(['导出成功 资产信息'])
  })

  it('exports nothing when the save dialog is cancelled', async () => {
    fileExport.chooseCsvFile.mockResolvedValue(null)
    const w = await mountPanel([1])
    await w.find('.funds-head__download').trigger('click')
    await flushPromises()
    expect(fileExport.exportCsv).not.toHaveBeenCalled()
    expect(notices).toEqual([])
  })
})
