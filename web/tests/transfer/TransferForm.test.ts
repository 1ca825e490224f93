// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { ElDialog, ElInputNumber, ElMessage, ElOption, ElSelect } from 'element-plus'
import { afterEach, describe, expect, it } from 'vitest'
import MainCabinetDialog from '../../src/screens/transfer/MainCabinetDialog.vue'
import TransferForm from '../../src/screens/transfer/TransferForm.vue'
import { useDovTransferStore } from '../../src/stores/dovTransfer'
import { useFundStore } from '../../src/stores/fund'
import { useSettingStore } from '../../src/stores/setting'
import { setUpTrading, tearDownTrading, type TradeServer } from '../trade/tradeSupport'

let server: TradeServer
let wrapper: VueWrapper | null = null
let copied: string[] = []
let clipboardFails = false

async function mountForm(clusters: number[]) {
  ;({ server } = await setUpTrading(clusters))
  server.answers['19'] = () => ({})
  useSettingStore().setSetting('singleTradeAck', false)
  copied = []
  clipboardFails = false
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: {
      writeText: async (text: string) => {
        if (clipboardFails) throw new Error('denied')
        copied.push(text)
      },
    },
  })
  wrapper = mount(TransferForm, { props: { clusters }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

afterEach(async () => {
  // A message left to its own timer would close after this file's page is
  // gone, and its leave transition would then find no animation frames.
  ElMessage.closeAll()
  await new Promise((resolve) => setTimeout(resolve, 50))
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  await tearDownTrading()
})

const labels = (w: VueWrapper) => w.findAll('.transfer-form__label').map((l) => l.text())
const text = (w: VueWrapper, cls: string) => w.find(cls).text()
const messages = () => [...document.querySelectorAll('.el-message')].map((m) => m.textContent?.trim())
const confirmDialog = () => document.querySelector('.order-confirm-dialog')

async function typeAmount(w: VueWrapper, value: number) {
  w.findComponent(ElInputNumber).vm.$emit('update:modelValue', value)
  await flushPromises()
}

async function chooseSide(w: VueWrapper, side: number) {
  const select = w.findAllComponents(ElSelect).find((s) => s.classes().includes('transfer-form__side'))!
  select.vm.$emit('update:modelValue', side)
  await flushPromises()
}

// Mounting the kit's components is slow on a loaded machine.
describe('transfer form', { timeout: 30_000 }, () => {
  it('with one cluster: no cluster field, its withdrawable cash, and a transfer straight to it', async () => {
    const w = await mountForm([2])
    useFundStore().clusterFunds = { '2': { withdrawableAmount: 1234567.5 } }
    await flushPromises()
    expect(labels(w)).toEqual(['可取资金', '划拨方向', '金额(元)', '主柜资金', '主柜可用', '主柜可取'])
    expect(text(w, '.transfer-form__title')).toBe('资金划拨')
    expect(text(w, '.transfer-form__withdrawable')).toBe('1,234,567.5')
    expect([text(w, '.transfer-form__main-available'), text(w, '.transfer-form__main-withdrawable')]).toEqual(['--', '--'])

    await chooseSide(w, 2)
    await typeAmount(w, 123.45)
    await w.find('.transfer-form__submit').trigger('click')
    await flushPromises()
    expect(server.sent('19')).toEqual([['19', { side: 2, amount: 1_234_500 }, 2]])
    expect(confirmDialog()).toBeNull()
    expect(document.body.textContent).toContain('请求已提交')
    expect(useDovTransferStore().form).toEqual({ cluster: null, side: null, amount: 0 })
  })

  it('a second press while the transfer is under way sends nothing; a failure clears the form too', async () => {
    const w = await mountForm([1])
    server.holding.add('19')
    await chooseSide(w, 1)
    await typeAmount(w, 500)
    await w.find('.transfer-form__submit').trigger('click')
    await w.find('.transfer-form__submit').trigger('click')
    await flushPromises()
    expect(server.sent('19')).toEqual([['19', { side: 1, amount: 5_000_000 }, 1]])
    server.take('19').reject('请求超时')
    await flushPromises()
    expect(messages()).toContain('请求超时')
    expect(useDovTransferStore().form).toEqual({ cluster: null, side: null, amount: 0 })
    // Pressed again, the cleared form cannot go out: its confirmation wants a direction and an amount.
    await w.find('.transfer-form__submit').trigger('click')
    await flushPromises()
    expect(confirmDialog()?.textContent).toContain('请选择划拨方向')
    expect(server.sent('19')).toHaveLength(1)
  })

  it('an amount of 0 opens the confirmation with its error and a disabled confirm button', async () => {
    const w = await mountForm([1])
    await chooseSide(w, 1)
    await w.find('.transfer-form__submit').trigger('click')
    await flushPromises()
    expect(confirmDialog()?.querySelector('.el-dialog__title')?.textContent).toBe('划拨确认')
    expect(confirmDialog()?.textContent).toContain('请输入划拨金额')
    const confirm = document.querySelector<HTMLButtonElement>('.order-confirm-dialog__confirm')!
    expect(confirm.disabled).toBe(true)
    expect(confirm.textContent).toBe(' 确认划拨')
    expect(server.sent('19')).toEqual([])
  })

  it('with two clusters: asks for the cluster, shows "--" until one is chosen, then its cash', async () => {
    const w = await mountForm([1, 2])
    useFundStore().clusterFunds = { '1': { withdrawableAmount: 450000 }, '2': {} }
    await flushPromises()
    expect(labels(w)[0]).toBe('划拨中心')
    expect(text(w, '.transfer-form__withdrawable')).toBe('--')

    await chooseSide(w, 1)
    await typeAmount(w, 100)
    await w.find('.transfer-form__submit').trigger('click')
    await flushPromises()
    expect(messages()).toContain('请选择划拨中心')
    expect(server.sent('19')).toEqual([])

    const cluster = w.findAllComponents(ElSelect).find((s) => s.classes().includes('transfer-form__cluster'))!
    expect(cluster.findAllComponents(ElOption).map((o) => [o.props('label'), o.props('value')])).toEqual([
      ['上海中心', 1],
      ['深圳中心', 2],
    ])
    cluster.vm.$emit('update:modelValue', 2)
    await flushPromises()
    expect(text(w, '.transfer-form__withdrawable')).toBe('-')
    await w.find('.transfer-form__copy-withdrawable').trigger('click')
    await flushPromises()
    expect(copied).toEqual(['0'])
    cluster.vm.$emit('update:modelValue', 1)
    await flushPromises()
    expect(text(w, '.transfer-form__withdrawable')).toBe('450,000')

    await w.find('.transfer-form__submit').trigger('click')
    await flushPromises()
    expect(server.sent('19')).toEqual([['19', { side: 1, amount: 1_000_000 }, 1]])
  })

  it('copies the figures and says so; a clipboard failure stays silent', async () => {
    const w = await mountForm([1])
    await w.find('.transfer-form__copy-withdrawable').trigger('click')
    await flushPromises()
    expect(copied).toEqual(['0'])
    expect(messages()).toContain('已复制')
    useFundStore().updateMainCabinetFunds(800.25, 1000)
    await w.find('.transfer-form__copy-main-available').trigger('click')
    await w.find('.transfer-form__copy-main-withdrawable').trigger('click')
    await flushPromises()
    expect(copied).toEqual(['0', '1000', '800.25'])

    document.body.querySelectorAll('.el-message').forEach((m) => m.remove())
    clipboardFails = true
    await w.find('.transfer-form__copy-withdrawable').trigger('click')
    await flushPromises()
    expect(messages()).toEqual([])
  })

  it('queries the main counter with the typed password; a failure keeps the dialog open', async () => {
    const w = await mountForm([1])
    server.answers['193'] = (d) => {
      if (d.password !== 'main-pw') throw '主柜密码错误'
      return { withdrawableAmount: 80000.5, availableAmount: 123456.78 }
    }
    await w.find('.transfer-form__query').trigger('click')
    await flushPromises()
    const dialog = () => document.querySelector<HTMLElement>('.main-cabinet-dialog')
    const shown = () => w.findComponent(MainCabinetDialog).findComponent(ElDialog).props('modelValue')
    expect(dialog()?.querySelector('.el-dialog__title')?.textContent).toBe('请输入密码')
    const input = () => dialog()!.querySelector<HTMLInputElement>('.main-cabinet-dialog__password input')!
    expect(input().placeholder).toBe('请输入主柜密码')

    input().value = 'wrong'
    input().dispatchEvent(new Event('input'))
    document.querySelector<HTMLElement>('.main-cabinet-dialog__query')!.click()
    await flushPromises()
    expect(messages()).toContain('主柜密码错误')
    expect(shown()).toBe(true)

    input().value = 'main-pw'
    input().dispatchEvent(new Event('input'))
    document.querySelector<HTMLElement>('.main-cabinet-dialog__query')!.click()
    await flushPromises()
    expect(server.sent('193').map(([, d, c]) => [d.password, c])).toEqual([
      ['wrong', 1],
      ['main-pw', 1],
    ])
    expect(messages()).toContain('查询主柜资金成功')
    expect([useFundStore().mainCabinetAvailableFunds, useFundStore().mainCabinetWithdrawableAmount]).toEqual([123456.78, 80000.5])
    expect([text(w, '.transfer-form__main-available'), text(w, '.transfer-form__main-withdrawable')]).toEqual([
      '123,456.78',
      '80,000.5',
    ])
    expect(shown()).toBe(false)

    // Opening it again starts with an empty field.
    await w.find('.transfer-form__query').trigger('click')
    await flushPromises()
    expect(input().value).toBe('')
  })
})
