// Creating one parent order: confirmation rows, the optional confirmation
// dialog, CREATE_ALGO_ORDER to the cluster of the security's market, and its
// outcome. The dialog and notices are passed in, so the flow runs without a screen.
import { failureText, linkClient } from '../../core/linkClient'
import { CommandCode } from '../../core/protocol'
import { confirmedToSend, type ConfirmAsker } from '../../trading/orderConfirm'
import type { SecurityRules } from '../../trading/orderRules'
import { buildAlgoConfirmRows, createAlgoRequest, type AlgoForm } from '../../trading/algoRules'
import type { AlgoDescriptor, ParamValues } from '../../trading/algoSchema'
import { CHECK_PARENT_LIST } from '../../trading/batchOutcomes'
import { UNCONFIRMED } from '../algo-import/batchCreate'

export const CREATE_BUTTON = '创建'
/**
 * An answer with neither a result nor an error confirms nothing: the parent
 * order may exist now, so it is reported as unknown, never as failed.
 */
export const NO_RESULT_TEXT = `${UNCONFIRMED}。${CHECK_PARENT_LIST}`

export interface AlgoSubmitSettings {
  singleTradeAck: boolean
  successOrderNotify: boolean
}

export interface AlgoSubmitUi extends ConfirmAsker {
  notifySuccess(title: string): void
  showError(text: string): void
}

export type AlgoSubmitOutcome =
  | { status: 'sent'; result: unknown }
  | { status: 'cancelled' }
  | { status: 'failed'; error: string }
  | { status: 'unknown'; error: string }

export function createAlgoOrder(data: Record<string, unknown>): Promise<unknown> {
  const cluster = linkClient.getTargetCluster(Number(data.market))
  // Without a cluster for the market, `request` reports the lost connection.
  return linkClient.request(CommandCode.CREATE_ALGO_ORDER, data, cluster)
}

export async function submitAlgoOrder(
  form: AlgoForm,
  selection: SecurityRules | null | undefined,
  algo: AlgoDescriptor | null,
  params: ParamValues,
  settings: AlgoSubmitSettings,
  ui: AlgoSubmitUi,
): Promise<AlgoSubmitOutcome> {
  // The form may change while the dialog is open: what goes out is what was confirmed.
  const snapshot = { ...form }
  const values = { ...params }
  const rows = buildAlgoConfirmRows(snapshot, selection, algo, values)
  if (!(await confirmedToSend(rows, CREATE_BUTTON, settings.singleTradeAck, ui))) return { status: 'cancelled' }
  try {
    const reply = (await createAlgoOrder(createAlgoRequest(snapshot, selection, algo, values))) as
      | Record<string, unknown>
      | null
    const result = reply && typeof reply === 'object' ? reply.result : undefined
    if (result === undefined || result === null || result === '') {
      ui.showError(NO_RESULT_TEXT)
      return { status: 'unknown', error: NO_RESULT_TEXT }
    }
    if (settings.successOrderNotify) ui.notifySuccess('下单成功')
    return { status: 'sent', result }
  } catch (error) {
    const text = failureText(error)
    ui.showError(text)
    return { status: 'failed', error: text }
  }
}
