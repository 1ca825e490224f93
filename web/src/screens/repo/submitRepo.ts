// Lending: the confirmation rows, the optional confirmation dialog and
// ADD_ORDER of a reverse repo. No amount limit applies to a loan.
import { BusinessType, LIMIT_PRICE_TYPE, Side } from '../../trading/constants'
import type { ReverseRepoState } from '../../stores/reverseRepo'
import { confirmedToSend } from '../../trading/orderConfirm'
import { buildReverseRepoConfirmRows, type SecurityRules } from '../../trading/orderRules'
import { sendOrder, type SubmitOutcome, type SubmitUi } from '../trade/submitOrder'
import { incomeToWire } from '../../trading/repoRules'

export const LEND_BUTTON = '借出'

export type RepoSubmitUi = Pick<SubmitUi, 'confirmRows' | 'notifySuccess' | 'showError'>

export interface RepoSubmitSettings {
  singleTradeAck: boolean
  successOrderNotify: boolean
}

/** Whether "借出" may be pressed. */
export function canLend(state: Pick<ReverseRepoState, 'quantity'>, loading: boolean): boolean {
  return !loading && !!Number(state.quantity)
}

/** The ADD_ORDER data of a loan: the yield goes out as the price, × 10,000. */
export function repoOrderRequest(state: ReverseRepoState): Record<string, unknown> {
  return {
    code: state.code,
    name: state.name,
    market: state.market,
    quantity: state.quantity,
    side: Side.SELL,
    price: incomeToWire(state.income),
    priceType: LIMIT_PRICE_TYPE,
    businessType: BusinessType.REVERSE_REPO,
  }
}

export async function submitReverseRepo(
  state: ReverseRepoState,
  selection: SecurityRules | null,
  settings: RepoSubmitSettings,
  ui: RepoSubmitUi,
): Promise<SubmitOutcome> {
  // What goes out is what was confirmed, even if the form changes meanwhile.
  const order = { ...state }
  const rows = buildReverseRepoConfirmRows(order, selection)
  if (!(await confirmedToSend(rows, LEND_BUTTON, settings.singleTradeAck, ui))) return { status: 'cancelled' }
  return sendOrder(repoOrderRequest(order), settings.successOrderNotify, ui)
}
