// Submitting one order of a buy or sell form: confirmation rows, the optional
// confirmation dialog, the amount limit, ADD_ORDER and its outcome. The
// dialogs and notices are passed in, so the flow runs without a screen.
import { singleFailure, type SingleFailure } from '../../trading/batchOutcomes'
import { placeOrder } from '../../trading/requests'
import { sideLabels } from '../../trading/constants'
import { confirmedToSend, type ConfirmAsker } from '../../trading/orderConfirm'
import { buildConfirmRows, type OrderForm, type SecurityRules } from '../../trading/orderRules'
import { exceedsMaxTradeMoney, orderAmount, yuanToWire } from '../../trading/units'

export interface SubmitSettings {
  singleTradeAck: boolean
  maxTradeMoney: number
  successOrderNotify: boolean
}

export interface SubmitUi extends ConfirmAsker {
  /** The amount-limit warning; true for "确定". */
  confirmAmount(title: string, text: string): Promise<boolean>
  notifySuccess(title: string, detail: string): void
  showError(text: string): void
}

/** 'unknown': no answer came, the order may still have been taken. */
export type SubmitOutcome = { status: 'sent'; xid: unknown } | { status: 'cancelled' } | SingleFailure

/** Whether the submit button may be pressed for a form. */
export function canSubmit(form: Pick<OrderForm, 'code' | 'quantity' | 'price'>, loading: boolean): boolean {
  if (loading || !form.code) return false
  if (!Number(form.quantity)) return false
  return Number(form.price) > 0
}

/** The ADD_ORDER data of a form; the price goes out in 1/10,000 yuan. */
export function orderRequest(form: OrderForm): Record<string, unknown> {
  return {
    code: form.code,
    name: form.name,
    market: form.market,
    price: yuanToWire(form.price),
    quantity: form.quantity,
    priceType: form.priceType,
    side: form.side,
    businessType: form.businessType,
  }
}

export async function submitOrder(
  form: OrderForm,
  selection: SecurityRules | null,
  settings: SubmitSettings,
  ui: SubmitUi,
): Promise<SubmitOutcome> {
  // The form may change while a dialog is open: the order is what was confirmed.
  const order = { ...form }
  const buttonName = sideLabels[Number(order.side)] ?? ''
  const rows = buildConfirmRows(order, selection)
  if (!(await confirmedToSend(rows, buttonName, settings.singleTradeAck, ui))) return { status: 'cancelled' }
  if (exceedsMaxTradeMoney(order.price, order.quantity, settings.maxTradeMoney)) {
    const amount = orderAmount(order.price, order.quantity)!.toString()
    const text = `交易金额为${amount}, 超过预设值${settings.maxTradeMoney}, 确认要继续交易吗？`
    if (!(await ui.confirmAmount('交易金额超限', text))) return { status: 'cancelled' }
  }
  return sendOrder(orderRequest(order), settings.successOrderNotify, ui)
}

/** ADD_ORDER of a confirmed order or loan, its notice and its outcome. */
export async function sendOrder(
  request: Record<string, unknown>,
  successOrderNotify: boolean,
  ui: Pick<SubmitUi, 'notifySuccess' | 'showError'>,
): Promise<SubmitOutcome> {
  try {
    const reply = (await placeOrder(request)) as Record<string, unknown> | null
    const xid = reply?.xid
    if (successOrderNotify) ui.notifySuccess('报单成功', `报单ID为 ${xid}`)
    return { status: 'sent', xid }
  } catch (error) {
    const failure = singleFailure(error)
    ui.showError(failure.error)
    return failure
  }
}
