// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { ElMessage } from 'element-plus'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { darkDialogs } from '../../src/components/dialogs'
import { linkClient } from '../../src/core/linkClient'
import GridView from '../../src/components/grid/GridView.vue'
import BatchOrderDialog from '../../src/screens/batch/BatchOrderDialog.vue'
import { useSettingStore } from '../../src/stores/setting'
import { installFakeNative, removeFakeNative, type FakeNative } from '../core/fakeNative'
import { connectable } from '../core/linkTestSupport'

const HEADER = '证券代码,方向,市场,价格条件,委托价格,委托数量'
let fake: FakeNative
let wrapper: VueWrapper | null = null
let file = ''

const security = ({ code, market }: { code: string; market: number }) => ({
  code,
  market,
  name: `名${code}`,
  priceTick: 100,
  minPrice: 10_000,
  maxPrice: 1_000_000,
  buyQtyUnit: 100,
  buyQtyUpperLimit: 1_000_000,
  status: 0,
})
const bytes = (text: string) => Array.from(new TextEncoder().encode(text))

beforeEach(async () => {
  fake = installFakeNative()
  connectable(fake)
  fake.handlers['plugin:dialog|open'] = () => '/home/u/orders.csv'
  fake.handlers['plugin:fs|read_file'] = () => bytes(file)
  fake.handlers.ws_request = ({ cmd, data }) => {
    if (cmd === '22') {
      const list = (data as { queryList: { code: string }[] }).queryList
      return { dataList: list.map((q) => (q.code === '999999' ? { error: '证券代码不存在' } : { name: `名${q.code}` })) }
    }
    if (cmd === '061') return { securityInfo: [security(data as { code: string; market: number })] }
    return {}
  }
  await linkClient.connect('ws://1', 1)
  await linkClient.connect('ws://2', 2)
})

afterEach(async () => {
  wrapper?.unmount()
  wrapper = null
  await linkClient.disconnectAll()
  removeFakeNative()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

async function openDialog() {
  const pinia = createPinia()
  setActivePinia(pinia)
  wrapper = mount(BatchOrderDialog, { attachTo: document.body, props: { modelValue: true }, global: { plugins: [pinia] } })
  await flushPromises()
  return wrapper
}

const dialog = () => document.querySelector('.batch-order-dialog') as HTMLElement
const button = (cls: string) => dialog().querySelector(cls) as HTMLButtonElement
const counts = () => dialog().querySelector('.batch-order-dialog__counts')?.textContent
const requestsOf = (cmd: string) => fake.callsOf('ws_request').filter((c) => c.cmd === cmd)

describe('batch-order dialog', () => {
  it('imports, previews and sends only the valid rows to their clusters, then closes', async () => {
    file = `${HEADER}\n600000,1,1,2,10.01,100\n000001,2,2,2,13.2,1000\n999999,1,1,2,1,100\n000002,3,2,2,,100\n`
    const w = await openDialog()
    expect(counts()).toBe(' 导入数据：0 条（有效：0，异常：0） ')
    expect(button('.batch-order-dialog__submit').disabled).toBe(true)
    button('.batch-order-dialog__import').click()
    await flushPromises()
    expect(counts()).toBe(' 导入数据：4 条（有效：2，异常：2） ')
    expect(dialog().querySelector('.el-tabs__item.is-active')?.textContent).toBe('下单预览')
    const grid = w.findComponent(GridView)
    expect(grid.props('id')).toBe('batch-order')
    expect((grid.props('data') as { name: string; error: string }[]).map((r) => [r.name, r.error])).toEqual([
      ['名600000', ''],
      ['名000001', ''],
      ['', '证券代码不存在'],
      ['名000002', '委托价格不能为空；方向不在允许范围（1、2）内'],
    ])
    expect(button('.batch-order-dialog__submit').disabled).toBe(false)

    button('.batch-order-dialog__submit').click()
    await flushPromises()
    expect(requestsOf('11')).toEqual([
      { cmd: '11', cluster: 1, data: { orders: [{ code: '600000', side: 1, market: 1, priceType: 2, price: 100100, quantity: 100 }] } },
      { cmd: '11', cluster: 2, data: { orders: [{ code: '000001', side: 2, market: 2, priceType: 2, price: 132000, quantity: 1000 }] } },
    ])
    expect(w.emitted('update:modelValue')).toEqual([[false]])
  })

  it('keeps the preview and reports a file without the needed columns', async () => {
    const alert = vi.spyOn(darkDialogs, 'error').mockResolvedValue(true)
    file = `${HEADER}\n600000,1,1,2,10,100\n`
    await openDialog()
    button('.batch-order-dialog__import').click()
    await flushPromises()
    file = '证券代码,方向,市场,委托价格,委托数量\n600000,1,1,10,100\n'
    button('.batch-order-dialog__import').click()
    await flushPromises()
    expect(alert).toHaveBeenCalledWith({ title: '错误提示', message: '文件格式错误，表头缺失：价格条件' })
    expect(counts()).toBe(' 导入数据：1 条（有效：1，异常：0） ')
    expect(requestsOf('22')).toHaveLength(1)
  })

  it('asks before a batch of several requests, stays open when a chunk fails, and a retry sends only the refused rows', async () => {
    const confirm = vi.spyOn(darkDialogs, 'warning').mockResolvedValue(true)
    const error = vi.spyOn(ElMessage, 'error')
    const lines = Array.from({ length: 3 }, (_, i) => `60000${i},1,1,2,10,100`)
    file = `${HEADER}\n${lines.join('\n')}\n`
    const w = await openDialog()
    useSettingStore().setting.maxBatchCount = 2
    button('.batch-order-dialog__import').click()
    await flushPromises()
    expect(requestsOf('22').map((c) => (c.data as { queryList: unknown[] }).queryList.length)).toEqual([2, 1])
    fake.handlers.ws_request = ({ data }) => {
      if ((data as { orders: unknown[] }).orders.length === 1) throw '资金不足'
      return {}
    }
    button('.batch-order-dialog__submit').click()
    await flushPromises()
    expect(confirm).toHaveBeenCalledWith({ title: '分批下单确认', message: '批量报单数量3，超过单次最大批量报单数量，将分为2次报单' })
    expect(error).toHaveBeenCalledWith('资金不足')
    expect(w.emitted('update:modelValue')).toBeUndefined()
    expect((w.findComponent(GridView).props('data') as { outcome: string }[]).map((r) => r.outcome)).toEqual([
      '已下单',
      '已下单',
      '被拒绝：资金不足',
    ])

    fake.handlers.ws_request = () => ({})
    button('.batch-order-dialog__submit').click()
    await flushPromises()
    const codes = requestsOf('11').flatMap((c) => (c.data as { orders: { code: string }[] }).orders.map((o) => o.code))
    // the refused order went twice (refused, then placed); the placed ones once
    expect(codes).toEqual(['600000', '600001', '600002', '600002'])
    expect(w.emitted('update:modelValue')).toEqual([[false]])
  })

  it('a double press on 确认下单 while the request is in flight sends one request', async () => {
    file = `${HEADER}\n600000,1,1,2,10,100\n`
    await openDialog()
    button('.batch-order-dialog__import').click()
    await flushPromises()
    let answer: (value: unknown) => void = () => {}
    fake.handlers.ws_request = () => new Promise((resolve) => (answer = resolve))
    button('.batch-order-dialog__submit').click()
    button('.batch-order-dialog__submit').click()
    await flushPromises()
    answer({})
    await flushPromises()
    expect(requestsOf('11')).toHaveLength(1)
  })

  it('does nothing when no file is chosen', async () => {
    fake.handlers['plugin:dialog|open'] = () => null
    await openDialog()
    button('.batch-order-dialog__import').click()
    await flushPromises()
    expect(fake.callsOf('plugin:fs|read_file')).toEqual([])
    expect(dialog().querySelector('.el-tabs__item.is-active')?.textContent).toBe('填写说明')
  })
})
