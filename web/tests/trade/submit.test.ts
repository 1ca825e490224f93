import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { ConfirmRow } from '../../src/trading/orderConfirm'
import { emptyOrderForm, type OrderForm } from '../../src/trading/orderRules'
import { canSubmit, submitOrder, type SubmitSettings, type SubmitUi } from '../../src/screens/trade/submitOrder'
import { shStock, szStock } from './fixtures'
import { setUpTrading, tearDownTrading, type TradeServer } from './tradeSupport'

let server: TradeServer

class RecordingUi implements SubmitUi {
  dialogs: { rows: ConfirmRow[]; buttonName: string }[] = []
  warnings: [string, string][] = []
  notices: [string, string][] = []
  errors: string[] = []
  confirm = true
  proceed = true
  async confirmRows(rows: ConfirmRow[], buttonName: string) {
    this.dialogs.push({ rows, buttonName })
    // The dialog's confirm button is disabled while a row has an error.
    return this.confirm && !rows.some((r) => r.error)
  }
  async confirmAmount(title: string, text: string) {
    this.warnings.push([title, text])
    return this.proceed
  }
  notifySuccess(title: string, detail: string) {
    this.notices.push([title, detail])
  }
  showError(text: string) {
    this.errors.push(text)
  }
}

const settings = (patch: Partial<SubmitSettings> = {}): SubmitSettings => ({
  singleTradeAck: false,
  maxTradeMoney: 0,
  successOrderNotify: false,
  ...patch,
})

const buyForm = (patch: Partial<OrderForm> = {}): OrderForm => ({
  ...emptyOrderForm(1),
  code: '600000',
  name: '浦发银行',
  market: 1,
  price: 8.55,
  quantity: 300,
  money: 2565,
  ...patch,
})

beforeEach(async () => {
  ;({ server } = await setUpTrading([1, 2]))
  server.answers['10'] = () => ({ xid: 'X-42' })
})
afterEach(() => tearDownTrading())

describe('submitting an order', () => {
  it('goes out at once without the dialog when no confirmation is asked and nothing is wrong, priced exactly', async () => {
    const ui = new RecordingUi()
    const outcome = await submitOrder(buyForm({ price: 8.04 }), shStock, settings(), ui)
    expect(outcome).toEqual({ status: 'sent', xid: 'X-42' })
    expect(ui.dialogs).toEqual([])
    expect(server.sent('10')).toEqual([
      [
        '10',
        { code: '600000', name: '浦发银行', market: 1, price: 80400, quantity: 300, priceType: 2, side: 1, businessType: 1 },
        1,
      ],
    ])
    expect(ui.notices).toEqual([])
  })

  it('sends a Shenzhen order to cluster 2, and notifies the order id when asked', async () => {
    const ui = new RecordingUi()
    const form = { ...buyForm({ code: '000001', name: '平安银行', market: 2, price: 11.21, quantity: 200 }), side: 2 }
    await submitOrder(form, szStock, settings({ successOrderNotify: true }), ui)
    expect(server.sent('10')[0]![2]).toBe(2)
    expect(server.sent('10')[0]![1]).toMatchObject({ side: 2, price: 112100 })
    expect(ui.notices).toEqual([['报单成功', '报单ID为 X-42']])
  })

  it('asks first when singleTradeAck is on; cancelling sends nothing', async () => {
    const ui = new RecordingUi()
    ui.confirm = false
    const outcome = await submitOrder(buyForm(), shStock, settings({ singleTradeAck: true }), ui)
    expect(outcome).toEqual({ status: 'cancelled' })
    expect(ui.dialogs).toHaveLength(1)
    expect(ui.dialogs[0]!.buttonName).toBe('买入')
    expect(ui.dialogs[0]!.rows.map((r) => r.label)).toContain('预估冻结金额（元）')
    expect(server.sent('10')).toEqual([])
  })

  it('opens the dialog for a row error even when no confirmation is asked, and cannot be confirmed', async () => {
    const ui = new RecordingUi()
    const form = { ...buyForm({ quantity: 150 }), side: 2 }
    const outcome = await submitOrder({ ...form, side: 1 }, shStock, settings(), ui)
    expect(outcome).toEqual({ status: 'cancelled' })
    expect(ui.dialogs[0]!.rows.find((r) => r.error)?.error).toBe('委托数量不是100的整数倍')
    expect(server.sent('10')).toEqual([])
    await submitOrder({ ...form, quantity: 100 }, shStock, settings({ singleTradeAck: true }), ui)
    expect(ui.dialogs[1]!.buttonName).toBe('卖出')
    expect(server.sent('10')).toHaveLength(1)
  })

  it.each([
    ['over the limit, confirmed', 2000, true, 1, 1],
    ['over the limit, refused', 2000, false, 1, 0],
    ['at the limit', 2565, true, 0, 1],
    ['limit 0 switches the check off', 0, false, 0, 1],
  ])('checks the amount: %s', async (_, maxTradeMoney, proceed, warnings, sent) => {
    const ui = new RecordingUi()
    ui.proceed = proceed
    await submitOrder(buyForm(), shStock, settings({ maxTradeMoney }), ui)
    expect(ui.warnings).toHaveLength(warnings)
    if (warnings) expect(ui.warnings[0]).toEqual(['交易金额超限', `交易金额为2565, 超过预设值${maxTradeMoney}, 确认要继续交易吗？`])
    expect(server.sent('10')).toHaveLength(sent)
  })

  // An order whose answer never came may still have been taken: shown as unknown, never as failed.
  it.each([
    ['a refusal', '可用资金不足', { status: 'failed', error: '可用资金不足' }],
    ['a time-out', '请求超时', { status: 'unknown', error: '请求超时，结果未知的委托可能已被接受，请先在委托列表中核对，不会自动重发' }],
    [
      'a connection closed during the wait',
      'WebSocket connection closed',
      { status: 'unknown', error: 'WebSocket connection closed，结果未知的委托可能已被接受，请先在委托列表中核对，不会自动重发' },
    ],
  ])('tells a failed order from one whose outcome is open: %s', async (_, text, outcome) => {
    const ui = new RecordingUi()
    server.answers['10'] = () => {
      throw text
    }
    expect(await submitOrder(buyForm(), shStock, settings({ successOrderNotify: true }), ui)).toEqual(outcome)
    expect(ui.errors).toEqual([outcome.error])
    expect(ui.notices).toEqual([])
    expect(server.sent('10')).toHaveLength(1)
  })

  it('shows a server or link failure and reports it', async () => {
    const ui = new RecordingUi()
    server.answers['10'] = () => {
      throw '可用资金不足'
    }
    expect(await submitOrder(buyForm(), shStock, settings({ successOrderNotify: true }), ui)).toEqual({
      status: 'failed',
      error: '可用资金不足',
    })
    await tearDownTrading()
    await submitOrder(buyForm(), shStock, settings(), ui)
    expect(ui.errors).toEqual(['可用资金不足', '连接断开'])
    expect(ui.notices).toEqual([])
  })

  it('sends what was confirmed even when the form changes while the dialog is open', async () => {
    const form = buyForm()
    const ui = new RecordingUi()
    ui.confirmRows = async () => {
      form.quantity = 99_900
      return true
    }
    await submitOrder(form, shStock, settings({ singleTradeAck: true }), ui)
    expect(server.sent('10')[0]![1].quantity).toBe(300)
  })
})

describe('submit button', () => {
  it.each([
    ['ready', buyForm(), false, true],
    ['loading', buyForm(), true, false],
    ['no code', buyForm({ code: '' }), false, false],
    ['quantity 0', buyForm({ quantity: 0 }), false, false],
    ['no quantity', buyForm({ quantity: null }), false, false],
    ['price 0', buyForm({ price: 0 }), false, false],
    ['no price', buyForm({ price: null }), false, false],
  ])('%s', (_, form, loading, enabled) => {
    expect(canSubmit(form, loading)).toBe(enabled)
  })
})
