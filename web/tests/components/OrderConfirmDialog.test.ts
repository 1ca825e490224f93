// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { ElMessage } from 'element-plus'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import OrderConfirmDialog from '../../src/components/trading/OrderConfirmDialog.vue'
import { useSettingStore } from '../../src/stores/setting'
import { installFakeNative, removeFakeNative, type FakeNative } from '../core/fakeNative'

let fake: FakeNative
let wrapper: VueWrapper | null = null

const CLEAN = [
  { label: '证券代码', value: '600000', error: '' },
  { label: '数量（股）', value: 100, error: '' },
]
const FAULTY = [
  { label: '证券代码', value: '600000', error: '' },
  { label: '数量（股）', value: 150, error: '委托数量不是100的整数倍' },
]

async function openDialog(rows: typeof CLEAN, buttonName?: string) {
  const pinia = createPinia()
  setActivePinia(pinia)
  wrapper = mount(OrderConfirmDialog, {
    attachTo: document.body,
    props: { rows, ...(buttonName ? { buttonName } : {}) },
    global: { plugins: [pinia] },
  })
  ;(wrapper.vm as unknown as { open(): void }).open()
  await flushPromises()
  return wrapper
}

const dialog = () => document.querySelector('.order-confirm-dialog') as HTMLElement
const button = (cls: string) => dialog().querySelector(cls) as HTMLButtonElement
const checkbox = () => dialog().querySelector('.order-confirm-dialog__skip input') as HTMLInputElement

beforeEach(() => {
  fake = installFakeNative()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  removeFakeNative()
  vi.restoreAllMocks()
})

describe('OrderConfirmDialog', () => {
  it('shows the rows and confirms an order without errors', async () => {
    const w = await openDialog(CLEAN, '卖出')
    expect(dialog().querySelector('.el-dialog__title')?.textContent).toBe('卖出确认')
    const headers = [...dialog().querySelectorAll('th')].map((th) => th.textContent?.trim())
    expect(headers).toEqual(['字段', '数值', '错误原因'])
    const values = [...dialog().querySelectorAll('.order-confirm-dialog__value')] as HTMLElement[]
    expect(values.map((v) => v.style.color)).toEqual(['var(--tableBlueColor)', 'var(--tableBlueColor)'])
    expect(button('.order-confirm-dialog__confirm').textContent).toBe(' 确认卖出')
    expect(button('.order-confirm-dialog__confirm').disabled).toBe(false)
    expect(dialog().querySelector('.order-confirm-dialog__skip')?.textContent).toBe('无错误项，不弹出确认框，直接卖出')
    button('.order-confirm-dialog__confirm').click()
    await nextTick()
    expect(w.emitted('confirm')).toHaveLength(1)
    expect((w.vm as unknown as { $: { setupState: { visible: boolean } } }).$.setupState.visible).toBe(false)
  })

  it('disables confirm while a row has an error, and cancel still closes', async () => {
    const w = await openDialog(FAULTY)
    expect(dialog().querySelector('.el-dialog__title')?.textContent).toBe('买入确认')
    const values = [...dialog().querySelectorAll('.order-confirm-dialog__value')] as HTMLElement[]
    expect(values[1]!.style.color).toBe('var(--tableErrorColor)')
    const errors = [...dialog().querySelectorAll('.order-confirm-dialog__error')] as HTMLElement[]
    expect(errors[1]!.textContent).toBe('委托数量不是100的整数倍')
    expect(errors[1]!.style.color).toBe('var(--tableErrorColor)')
    expect(button('.order-confirm-dialog__confirm').disabled).toBe(true)
    button('.order-confirm-dialog__confirm').click()
    button('.order-confirm-dialog__cancel').click()
    await nextTick()
    expect(w.emitted('confirm')).toBeUndefined()
    expect(w.emitted('cancel')).toHaveLength(1)
    ;(w.vm as unknown as { open(): void }).open()
    await flushPromises()
    ;(dialog().querySelector('.el-dialog__headerbtn') as HTMLButtonElement).click()
    await flushPromises()
    expect(w.emitted('cancel')).toHaveLength(2)
  })

  it('binds the check box to the opposite of singleTradeAck and saves the settings', async () => {
    await openDialog(CLEAN)
    const store = useSettingStore()
    expect(store.setting.singleTradeAck).toBe(true)
    expect(checkbox().checked).toBe(false)
    checkbox().click()
    await flushPromises()
    expect(store.setting.singleTradeAck).toBe(false)
    expect((fake.kv.get('setting') as { singleTradeAck: boolean }).singleTradeAck).toBe(false)
    expect(checkbox().checked).toBe(true)
    checkbox().click()
    await flushPromises()
    expect(store.setting.singleTradeAck).toBe(true)
    expect((fake.kv.get('setting') as { singleTradeAck: boolean }).singleTradeAck).toBe(true)
  })

  it('reports a failed save', async () => {
    const error = vi.spyOn(ElMessage, 'error').mockImplementation((() => {}) as never)
    fake.handlers.db_set = () => {
      throw '锁定数据库失败: busy'
    }
    await openDialog(CLEAN)
    checkbox().click()
    await flushPromises()
    expect(error).toHaveBeenCalledWith('锁定数据库失败: busy')
  })
})
