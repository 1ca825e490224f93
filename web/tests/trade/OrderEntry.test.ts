// @vitest-environment happy-dom
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { ElMessage, ElSelect } from 'element-plus'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import InputQuantity from '../../src/components/trading/InputQuantity.vue'
import SecurityCodeInput from '../../src/components/trading/SecurityCodeInput.vue'
import SubmitBar from '../../src/components/trading/SubmitBar.vue'
import BuyForm from '../../src/screens/trade/BuyForm.vue'
import OrderEntry from '../../src/screens/trade/OrderEntry.vue'
import SellForm from '../../src/screens/trade/SellForm.vue'
import { usePositionStore } from '../../src/stores/position'
import { useRegularBuyStore } from '../../src/stores/regularBuy'
import { useRegularSellStore } from '../../src/stores/regularSell'
import { useSettingStore } from '../../src/stores/setting'
import type { FakeNative } from '../core/fakeNative'
import { shStock, szStock } from './fixtures'
import { l1Of, setUpTrading, tearDownTrading, type TradeServer } from './tradeSupport'

let fake: FakeNative
let server: TradeServer
let wrapper: VueWrapper | null = null

beforeEach(async () => {
  ;({ fake, server } = await setUpTrading([1, 2]))
  server.answers['08'] = (d) => ({
    stocks: [
      (d.stocks as string[])[0] === '600000'
        ? l1Of('600000', 1, { bid: 8.54, ask: 8.55, last: 8.5 })
        : l1Of('000001', 2, { bid: 11.2, ask: 11.21, last: 11.23 }),
    ],
  })
  server.answers['07'] = () => ({})
  server.answers['181'] = () => ({ quantity: 5000 })
  server.answers['182'] = () => ({ preFreezeAmount: 1000 })
  server.answers['10'] = () => ({ xid: 'X-1' })
  useSettingStore().setSetting('singleTradeAck', false)
})
afterEach(async () => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  await tearDownTrading()
})

async function mountEntry() {
  wrapper = mount(OrderEntry, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

/** Chooses a record in the code input of a form (0 buy, 1 sell) and waits until it is loaded. */
async function choose(w: VueWrapper, record: { code?: string }, form = 0) {
  w.findAllComponents(SecurityCodeInput)[form]!.vm.$emit('select-code', record)
  const loaded = () => {
    if (form === 0) return !useRegularBuyStore().buyLoading && useRegularBuyStore().buyState.code === record.code
    return !useRegularSellStore().sellLoading && useRegularSellStore().sellState.code === record.code
  }
  await vi.waitFor(() => expect(loaded()).toBe(true), { timeout: 10_000 })
  await flushPromises()
}

const labels = (w: VueWrapper, form = 0) => w.findAll('.order-form')[form]!.findAll('.order-form__label').map((l) => l.text())
const submitButton = (w: VueWrapper) => w.find('.submit-bar__submit')

// Mounting the kit's components is slow on a loaded machine.
describe('order entry', { timeout: 30_000 }, () => {
  it('places a Shenzhen market-price buy at the upper limit without a dialog, shown as "市价"', async () => {
    const w = await mountEntry()
    await choose(w, szStock)
    w.findAllComponents(ElSelect)[0]!.vm.$emit('change', 7)
    await flushPromises()
    expect(labels(w)).toContain('买入价格')
    const market = w.find('.order-form input[disabled]')
    expect((market.element as HTMLInputElement).value).toBe('市价')
    expect(submitButton(w).text()).toBe('买入')
    await submitButton(w).trigger('click')
    await flushPromises()
    expect(server.sent('10')).toEqual([
      ['10', { code: '000001', name: '平安银行', market: 2, price: 123500, quantity: 200, priceType: 7, side: 1, businessType: 1 }, 2],
    ])
    expect(document.querySelector('.order-confirm-dialog')).toBeNull()
  })

  it('labels a Shanghai market-price order "保护价格"', async () => {
    const w = await mountEntry()
    await choose(w, shStock)
    expect(labels(w)).toContain('买入价格')
    w.findAllComponents(ElSelect)[0]!.vm.$emit('change', 4)
    await flushPromises()
    expect(labels(w)).toContain('保护价格')
    expect(labels(w)).toContain('可买(股)')
  })

  it('opens the confirmation for a row error with its confirm disabled, and sends nothing', async () => {
    const w = await mountEntry()
    await choose(w, shStock)
    w.findAllComponents(InputQuantity)[0]!.vm.$emit('change', 150)
    await flushPromises()
    await submitButton(w).trigger('click')
    await flushPromises()
    const dialog = document.querySelector('.order-confirm-dialog')!
    expect(dialog.textContent).toContain('委托数量不是100的整数倍')
    const confirm = dialog.querySelector<HTMLButtonElement>('.order-confirm-dialog__confirm')!
    expect(confirm.textContent).toBe(' 确认买入')
    expect(confirm.disabled).toBe(true)
    dialog.querySelector<HTMLButtonElement>('.order-confirm-dialog__cancel')!.click()
    await flushPromises()
    expect(server.sent('10')).toEqual([])
  })

  // A press the page's own button guard would not stop: the bar's event itself.
  const press = async (w: VueWrapper) => {
    w.findComponent(SubmitBar).vm.$emit('submit')
    await flushPromises()
  }
  it.each([
    ['confirmation off', false],
    ['confirmation on', true],
  ])('%s: presses while the order is on its way send one "10"; the button spins until the answer', async (_what, ack) => {
    useSettingStore().setSetting('singleTradeAck', ack)
    const w = await mountEntry()
    await choose(w, shStock)
    server.holding.add('10')
    await press(w)
    await press(w) // while the dialog is open, or the request is out
    if (ack) {
      expect(server.sent('10')).toEqual([])
      document.querySelector<HTMLButtonElement>('.order-confirm-dialog__confirm')!.click()
      await flushPromises()
      await press(w)
    }
    expect(server.sent('10')).toHaveLength(1)
    expect(submitButton(w).classes()).toContain('is-loading')
    server.take('10').resolve({ xid: 'X-1' })
    await flushPromises()
    expect(submitButton(w).classes()).not.toContain('is-loading')
    expect(server.held).toEqual([])
  })

  it('a refused order shows the server text, no success, and leaves the form as it was', async () => {
    const error = vi.spyOn(ElMessage, 'error').mockImplementation((() => {}) as never)
    useSettingStore().setSetting('successOrderNotify', true)
    const w = await mountEntry()
    await choose(w, shStock)
    const before = JSON.parse(JSON.stringify(useRegularBuyStore().buyState))
    server.answers['10'] = () => {
      throw '可用资金不足'
    }
    await submitButton(w).trigger('click')
    await flushPromises()
    expect(error).toHaveBeenCalledWith('可用资金不足')
    expect(document.body.textContent).not.toContain('报单成功')
    expect(useRegularBuyStore().buyState).toEqual(before)
    expect(submitButton(w).classes()).not.toContain('is-loading')
    expect(submitButton(w).attributes('disabled')).toBeUndefined()
  })

  it('keeps the submit button disabled until a code, a price and a quantity are there', async () => {
    const w = await mountEntry()
    expect(submitButton(w).attributes('disabled')).toBeDefined()
    await choose(w, shStock)
    expect(submitButton(w).attributes('disabled')).toBeUndefined()
    w.findAllComponents(InputQuantity)[0]!.vm.$emit('change', 0)
    await nextTick()
    expect(submitButton(w).attributes('disabled')).toBeDefined()
  })

  it('writes each level-1 push into the form showing its code', async () => {
    const w = await mountEntry()
    await choose(w, shStock)
    fake.deliver('ws_push', { cluster: 1, cmd: '071', data: l1Of('600000', 1, { bid: 8.6, ask: 8.61, last: 8.6 }) })
    fake.deliver('ws_push', { cluster: 2, cmd: '071', data: l1Of('000002', 2, { bid: 1, ask: 2, last: 1 }) })
    await flushPromises()
    expect(useRegularBuyStore().buyQuoteSnapshot.last).toBe(8.6)
    expect(w.find('.quote-panel').text()).toContain('8.61')
  })

  it('switches to the sell form, subscribes its selection, shows the sellable quantity and resets with the code', async () => {
    usePositionStore().positions = [{ code: '000001', market: 2, sellable: 12_345 }]
    const w = await mountEntry()
    await useRegularSellStore().setSellState(szStock as never)
    const subscriptionsBefore = server.subscriptions().length
    await w.findAll('.order-entry__side')[1]!.trigger('click')
    await flushPromises()
    expect(server.subscriptions().slice(subscriptionsBefore)).toEqual([['000001', 1]])
    expect(submitButton(w).text()).toBe('卖出')
    expect(w.findAll('.order-form')[1]!.isVisible()).toBe(true)
    expect(labels(w, 1)).toContain('可卖(股)')
    expect(w.findAll('.order-form')[1]!.text()).toContain('12,345')

    await w.find('.submit-bar__reset').trigger('click')
    await flushPromises()
    expect(useRegularSellStore().sellState.code).toBe('')
    expect(useRegularSellStore().sellSelection).toBeNull()
    expect(server.subscriptions().at(-1)).toEqual(['000001', 2])
  })

  it('a sell fraction button fills whole steps of the sellable quantity and stays marked until the price changes', async () => {
    usePositionStore().positions = [{ code: '600000', market: 1, sellable: 1050 }]
    const w = await mountEntry()
    await w.findAll('.order-entry__side')[1]!.trigger('click')
    await choose(w, shStock, 1)
    const buttons = () => w.findAll('.order-form')[1]!.findAll('.order-form__fractions button')
    expect(buttons().map((b) => b.text())).toEqual(['1/4', '2/4', '3/4', '全部'])
    await buttons()[1]!.trigger('click')
    await flushPromises()
    expect(useRegularSellStore().sellState.quantity).toBe(500)
    expect(buttons().map((b) => b.classes('is-active'))).toEqual([false, true, false, false])
    await useRegularSellStore().updateSellState({ price: 8.6 })
    await nextTick()
    expect(buttons().some((b) => b.classes('is-active'))).toBe(false)
  })

  it('a clicked quote price goes into the shown form and refreshes the buyable quantity', async () => {
    const w = await mountEntry()
    await choose(w, shStock)
    const before = server.sent('181').length
    w.find('.quote-panel').findAll('*').find((el) => el.text() === '8.54' && el.element.children.length === 0)!.trigger('click')
    await flushPromises()
    expect(useRegularBuyStore().buyState.price).toBe(8.54)
    expect(server.sent('181').length).toBe(before + 1)
  })

  it('moves the focus with Tab inside the form, wrapping to the first input', async () => {
    const w = await mountEntry()
    await choose(w, shStock)
    const form = w.findAll('.order-form')[0]!
    const inputs = form.findAll('input').filter((i) => !(i.element as HTMLInputElement).disabled)
    const last = inputs[inputs.length - 1]!
    ;(last.element as HTMLInputElement).focus()
    await last.trigger('keydown', { key: 'Tab' })
    await last.trigger('keyup', { key: 'Tab' })
    expect(document.activeElement).toBe(inputs[0]!.element)
    await inputs[0]!.trigger('keyup', { key: 'Tab' })
    expect(document.activeElement).toBe(inputs[1]!.element)
  })
})

describe('the buy and sell forms', { timeout: 30_000 }, () => {
  it.each([
    ['buy', BuyForm, 0, 'is-buy', 1],
    ['sell', SellForm, 1, 'is-sell', 2],
  ] as const)('%s: its own side and store, and the handle reaches the form inside', async (name, component, form, cls, side) => {
    const entry = await mountEntry()
    await choose(entry, shStock, form)
    const shell = entry.findComponent(component)
    expect(shell.vm.$options.name).toBe(name)
    expect(shell.find('.order-form').classes()).toContain(cls)
    const handle = shell.vm as unknown as { getOrderInfo(): { code: string; side: number }; clearStockCodeOptions(): void }
    expect(handle.getOrderInfo()).toMatchObject({ code: '600000', side })
    const input = shell.findComponent(SecurityCodeInput).vm.$ as unknown as { exposed: { clearOptions(): void } }
    const clearOptions = vi.spyOn(input.exposed, 'clearOptions')
    handle.clearStockCodeOptions()
    expect(clearOptions).toHaveBeenCalledOnce()
  })
})
