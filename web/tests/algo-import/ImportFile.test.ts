// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { ElMessage, ElNotification, ElSelect } from 'element-plus'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { darkDialogs } from '../../src/components/dialogs'
import { linkClient } from '../../src/core/linkClient'
import type { AlgoDescriptor } from '../../src/trading/algoSchema'
import AlgoImportFile from '../../src/screens/algo-import/AlgoImportFile.vue'
import ImportFile from '../../src/screens/algo-import/ImportFile.vue'
import { algoImportInputs } from '../../src/screens/algo-import/importInputs'
import type { ImportRow } from '../../src/trading/importRows'
import { setTaskNotices, resetTaskNotices } from '../../src/stores/backgroundTasks'
import { useSettingStore } from '../../src/stores/setting'
import { installFakeNative, removeFakeNative, settle, type FakeNative } from '../core/fakeNative'
import { connectable } from '../core/linkTestSupport'

const ALGOS: AlgoDescriptor[] = [
  {
    algoId: 101,
    algoName: 'TWAP',
    algoParamsSchema: [
      { name: 'side', displayName: '买卖方向', type: 'integer', required: true, options: [{ value: 1, label: '买入' }, { value: 2, label: '卖出' }] },
      { name: 'participation', displayName: '参与率', type: 'double', default: 20, range: { min: 0, max: 50, includeMin: false }, note: '成交量占比' },
    ],
  },
  { algoId: 102, algoName: 'VWAP', algoParamsSchema: [] },
]
const HEADER = '证券代码,市场,母单股数,母单金额,是否冻结持仓,开始时间,结束时间,买卖方向,参与率'

let fake: FakeNative
let wrapper: VueWrapper | null = null
let file = ''
const bytes = (text: string) => Array.from(new TextEncoder().encode(text))

beforeEach(async () => {
  fake = installFakeNative()
  connectable(fake)
  fake.handlers['plugin:dialog|open'] = () => '/home/u/algo.csv'
  fake.handlers['plugin:fs|read_file'] = () => bytes(file)
  fake.handlers.ws_request = ({ cmd, data }) => {
    if (cmd === '22') {
      const list = (data as { queryList: { code: string }[] }).queryList
      return { dataList: list.map((q) => (q.code === '999999' ? { error: '证券代码不存在' } : { name: `名${q.code}` })) }
    }
    if (cmd === '207') return { result: true }
    return {}
  }
  await linkClient.connect('ws://1', 1)
  await linkClient.connect('ws://2', 2)
})

afterEach(async () => {
  wrapper?.unmount()
  wrapper = null
  // Notices and messages live outside the mounted app: closed later by their
  // own timers, their fade would ask for a frame after the test environment
  // has gone (an unhandled error of the run). They close here instead.
  ElNotification.closeAll()
  ElMessage.closeAll()
  await flushPromises()
  await linkClient.disconnectAll()
  removeFakeNative()
  resetTaskNotices()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

async function mountImport(props: Record<string, unknown> = {}) {
  const pinia = createPinia()
  setActivePinia(pinia)
  wrapper = mount(ImportFile, {
    attachTo: document.body,
    props: { modelValue: true, algoList: ALGOS, ...props },
    global: { plugins: [pinia] },
  })
  await flushPromises()
  return wrapper
}

const dialog = () => document.querySelector('.algo-import-file') as HTMLElement
const button = (cls: string) => dialog().querySelector(cls) as HTMLButtonElement
const counts = () => dialog().querySelector('.algo-import-file__counts')?.textContent
const activeTab = () => dialog().querySelector('.el-tabs__item.is-active')?.textContent
const requestsOf = (cmd: string) => fake.callsOf('ws_request').filter((c) => c.cmd === cmd)
const inner = () => wrapper!.findComponent(AlgoImportFile).vm as unknown as { rows: ImportRow[] }

async function choose(algoId: unknown) {
  wrapper!.findComponent(ElSelect).vm.$emit('update:modelValue', algoId)
  await flushPromises()
}

async function importFile(text: string) {
  file = text
  button('.algo-import-file__import').click()
  await flushPromises()
}

describe('algorithm import dialog', () => {
  it('describes the chosen algorithm, imports and previews its rows, and empties them on another choice', async () => {
    await mountImport()
    expect(dialog().querySelector('.el-dialog__title')?.textContent).toBe('从文件导入')
    expect(dialog().textContent).toContain('请先选择算法')
    for (const cls of ['__import', '__csv', '__excel']) expect(button(`.algo-import-file${cls}`).disabled).toBe(true)

    await choose(101)
    for (const cls of ['__import', '__csv', '__excel']) expect(button(`.algo-import-file${cls}`).disabled).toBe(false)
    const help = [...dialog().querySelectorAll('.algo-import-file__param')].map((li) => [...li.children].map((c) => c.textContent!.trim()).join(' | '))
    expect(help).toEqual([
      '市场(market) | 可选值：1=沪A，2=深A | 说明：证券所属交易市场',
      '买卖方向*(integer) | 可选值：1=买入，2=卖出',
      '参与率(double) 默认值: 20 | 可填值：(0, 50] | 说明：成交量占比',
    ])

    await importFile(`${HEADER}\n600000,1,100,10,TRUE,09:30,14:55,1,\n999999,2,100,10,false,09:30,14:55,2,\n000001,2,100,10,yes,09:30,14:55,3,60\n`)
    expect(activeTab()).toBe('下单预览')
    expect(counts()).toBe(' 导入数据：3条（有效：1，  异常：2） ')
    expect(inner().rows.map((r) => [r.name, r.frozenPosition, r.error])).toEqual([
      ['名600000', true, ''],
      ['', false, '证券代码不存在'],
      ['名000001', 'yes', '是否冻结持仓 必须为 false 或 true；买卖方向 值无效，可选：买入、卖出；参与率 不能大于50'],
    ])
    expect(button('.algo-import-file__confirm').disabled).toBe(false)

    await choose(102)
    expect(inner().rows).toEqual([])
    expect(counts()).toBe(' 导入数据：0条（有效：0，  异常：0） ')
    expect(button('.algo-import-file__confirm').disabled).toBe(true)
  })

  it('refuses a file without an optional parameter column and keeps the preview', async () => {
    const alert = vi.spyOn(darkDialogs, 'error').mockResolvedValue(true)
    await mountImport()
    await choose(101)
    await importFile(`${HEADER}\n600000,1,100,10,false,09:30,14:55,1,\n`)
    await importFile('证券代码,市场,母单股数,母单金额,是否冻结持仓,开始时间,结束时间,买卖方向\n600000,1,100,10,false,09:30,14:55,1\n')
    expect(alert).toHaveBeenCalledWith({ title: '错误提示', message: '文件格式错误，表头缺失：参与率' })
    expect(counts()).toBe(' 导入数据：1条（有效：1，  异常：0） ')
    expect(requestsOf('22')).toHaveLength(1)
  })

  it('creates the valid rows per cluster on confirm and closes', async () => {
    const w = await mountImport()
    await choose(101)
    await importFile(`${HEADER}\n600000,1,100,12.5,false,09:30,14:55,1,\n000001,2,200,8,true,10:00,11:00,2,30\n600036,1,1.5,1,false,09:30,14:55,1,\n`)
    button('.algo-import-file__confirm').click()
    await flushPromises()
    expect(w.emitted('update:modelValue')).toEqual([[false]])
    expect(requestsOf('207')).toEqual([
      {
        cmd: '207',
        cluster: 1,
        data: {
          algoId: 101,
          algoOrders: [
            { code: '600000', market: 1, quantity: 100, startTime: '09:30:00', endTime: '14:55:00', amount: 125000, frozenPosition: false, algoParams: { side: 1, participation: 20 } },
          ],
        },
      },
      {
        cmd: '207',
        cluster: 2,
        data: {
          algoId: 101,
          algoOrders: [
            { code: '000001', market: 2, quantity: 200, startTime: '10:00:00', endTime: '11:00:00', amount: 80000, frozenPosition: true, algoParams: { side: 2, participation: 30 } },
          ],
        },
      },
    ])
    // placed rows are not offered again
    await w.setProps({ modelValue: true })
    await flushPromises()
    expect(button('.algo-import-file__confirm').disabled).toBe(true)
  })

  it('gives an empty frozen position the screen\'s default and keeps rows and the running id between openings', async () => {
    const t0 = algoImportInputs(true)
    const w = await mountImport({ defaultRowData: t0.defaultRowData, exampleData: t0.exampleData })
    await choose(102)
    const short = '证券代码,市场,母单股数,母单金额,是否冻结持仓,开始时间,结束时间'
    await importFile(`${short}\n600000,1,100,10,,09:30,14:55\n`)
    await w.setProps({ modelValue: false })
    await w.setProps({ modelValue: true })
    await flushPromises()
    expect(inner().rows.map((r) => [r.id, r.frozenPosition, r.error])).toEqual([[0, true, '']])
    await importFile(`${short}\n600000,1,100,10,,09:30,14:55\n`)
    expect(inner().rows.map((r) => r.id)).toEqual([1])
  })

  it('writes the CSV template in a background task named after the algorithm', async () => {
    const success = vi.fn()
    setTaskNotices({ success, failure: vi.fn() })
    fake.dirs.add('/home/u/out')
    fake.handlers['plugin:dialog|save'] = () => '/home/u/out/TWAP.csv'
    await mountImport()
    useSettingStore().setting.exportPath = '/home/u/out'
    await choose(101)
    button('.algo-import-file__csv').click()
    await flushPromises()
    await settle()
    const save = fake.callsOf('plugin:dialog|save')[0] as { options: { defaultPath: string } }
    expect(save.options.defaultPath).toMatch(/^\/home\/u\/out\/TWAP\d{8}\.csv$/)
    expect(fake.files.get('/home/u/out/TWAP.csv')).toBe(`\uFEFF${HEADER}\n000001,2,1000,50000,false,09:30,14:55,,`)
    await vi.waitFor(() => expect(success).toHaveBeenCalledWith('TWAP', '下载CSV成功'))
  })

  it.each([
    ['CSV', '.algo-import-file__csv', 'csv'],
    ['Excel', '.algo-import-file__excel', 'xlsx'],
  ])('imports its own %s template as one valid row', async (_, cls, ext) => {
    setTaskNotices({ success: vi.fn(), failure: vi.fn() })
    fake.dirs.add('/home/u/out')
    const path = `/home/u/out/VWAP.${ext}`
    fake.handlers['plugin:path|resolve_directory'] = () => '/home/u/out'
    fake.handlers['plugin:dialog|save'] = () => path
    fake.handlers['plugin:dialog|open'] = () => path
    fake.handlers['plugin:fs|read_file'] = () => (ext === 'csv' ? bytes(fake.files.get(path)!) : fake.binaryFiles.get(path))
    await mountImport()
    await choose(102)
    button(cls).click()
    await vi.waitFor(() => expect(fake.files.has(path) || fake.binaryFiles.has(path)).toBe(true))
    button('.algo-import-file__import').click()
    await flushPromises()
    await vi.waitFor(() => expect(inner().rows).toHaveLength(1))
    expect(inner().rows[0]).toMatchObject({ code: '000001', name: '名000001', frozenPosition: false, error: '' })
  })
})

describe('algorithm import dialog with a preset algorithm', () => {
  it('offers the preset algorithm only and hands over its valid rows with the fixed field names', async () => {
    const pinia = createPinia()
    setActivePinia(pinia)
    const fixedColumns = [
      { field: 'code', title: '证券代码' },
      { field: 'market', title: '市场' },
      { field: 'error', title: '备注' },
    ]
    wrapper = mount(AlgoImportFile, {
      attachTo: document.body,
      props: { modelValue: true, title: '导入', currentAlgo: ALGOS[1], algoList: ALGOS, fixedColumns, defaultRowData: { code: '', market: 1, error: '' } },
      global: { plugins: [pinia] },
    })
    await flushPromises()
    expect(wrapper.findComponent(ElSelect).exists()).toBe(false)
    expect(dialog().querySelector('.algo-import-file__preset')?.textContent).toBe('VWAP')
    expect(dialog().querySelector('.el-dialog__title')?.textContent).toBe('导入')
    await importFile('证券代码,市场\n600000,1\n999999,1\n')
    button('.algo-import-file__confirm').click()
    await flushPromises()
    expect(wrapper.emitted('confirm')).toEqual([
      [{ algoId: 102, algoName: 'VWAP', data: [{ id: 0, code: '600000', market: '1', name: '名600000', error: '' }], fixedFieldNames: ['code', 'market', 'error', 'id', 'error'], record: expect.any(Function) }],
    ])
  })
})
