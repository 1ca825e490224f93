// Submitting a transfer: the cluster check, the confirmation rows, the
// optional confirmation dialog and DOV_TRANSFER. The request only submits the
// transfer; its outcome arrives later as a log push. The dialogs and notices
// are passed in, so the flow runs without a screen.
import { failureText, linkClient } from '../../core/linkClient'
import { dovTransfer } from '../../trading/requests'
import { confirmedToSend, type ConfirmAsker } from '../../trading/orderConfirm'
import { amountToWire, buildTransferRows, choosesCluster, CONFIRM_BUTTON, type TransferForm } from '../../trading/transferRules'

export const SUBMITTED_TEXT = '请求已提交'
export const CHOOSE_CLUSTER_TEXT = '请选择划拨中心'

export interface TransferUi extends ConfirmAsker {
  notifySuccess(text: string): void
  showError(text: string): void
}

export type TransferOutcome =
  | { status: 'sent' }
  | { status: 'cancelled' }
  | { status: 'invalid'; error: string }
  | { status: 'failed'; error: string }

export interface TransferHooks {
  /** Called right before the request goes out and after it has ended. */
  setBusy?(busy: boolean): void
  /**
   * Clears the form after every send, whatever its outcome: a failed or
   * timed-out transfer may still have been taken, and a filled form would
   * invite a second one.
   */
  clearForm(): void
}

/**
 * The whole submission. `clusters` are the connected clusters; with more than
 * one the form's cluster is where the transfer goes, else the active one.
 */
export async function submitTransfer(
  form: TransferForm,
  clusters: readonly number[],
  singleTradeAck: boolean,
  ui: TransferUi,
  hooks: TransferHooks,
): Promise<TransferOutcome> {
  // The form may change while the dialog is open: what goes out is what was confirmed.
  const transfer = { ...form }
  const several = choosesCluster(clusters)
  if (several && (transfer.cluster === null || transfer.cluster === undefined)) {
    ui.showError(CHOOSE_CLUSTER_TEXT)
    return { status: 'invalid', error: CHOOSE_CLUSTER_TEXT }
  }
  const rows = buildTransferRows(transfer, clusters)
  if (!(await confirmedToSend(rows, CONFIRM_BUTTON, singleTradeAck, ui))) return { status: 'cancelled' }
  const target = several ? Number(transfer.cluster) : linkClient.getActiveCluster()
  hooks.setBusy?.(true)
  try {
    await dovTransfer(Number(transfer.side), amountToWire(transfer.amount), target as number)
    hooks.clearForm()
    ui.notifySuccess(SUBMITTED_TEXT)
    return { status: 'sent' }
  } catch (error) {
    hooks.clearForm()
    const text = failureText(error)
    ui.showError(text)
    return { status: 'failed', error: text }
  } finally {
    hooks.setBusy?.(false)
  }
}
