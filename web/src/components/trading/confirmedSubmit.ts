// The press of a form's submit button: the optional confirmation dialog and
// the request, held as one step so that a second press while either is open
// sends nothing. Every trading form goes through this.
import { onBeforeUnmount, ref, type Ref } from 'vue'
import type { ConfirmRow } from '../../trading/orderConfirm'
import { useSubmitOnce } from './submitOnce'

export interface ConfirmDialogHandle {
  open(): void
  handlerClose(): void
}

export interface ConfirmedSubmit {
  /** Bind to the form's OrderConfirmDialog with `ref`. */
  confirmDialog: Ref<ConfirmDialogHandle | null>
  confirmRows: Ref<ConfirmRow[]>
  confirmButton: Ref<string>
  /** True from the press until the request settled. */
  busy: Readonly<Ref<boolean>>
  /** Opens the dialog with the rows; true when the user confirmed. */
  askConfirm(rows: ConfirmRow[], buttonName: string): Promise<boolean>
  /** The dialog's confirm (true) or cancel (false). */
  onConfirmAnswer(ok: boolean): void
  /** Runs one submission unless one is in flight. */
  press<T>(task: () => Promise<T>): Promise<T | undefined>
}

export function useConfirmedSubmit(buttonName = ''): ConfirmedSubmit {
  const confirmDialog = ref<ConfirmDialogHandle | null>(null)
  const confirmRows = ref<ConfirmRow[]>([])
  const confirmButton = ref(buttonName)
  const guard = useSubmitOnce()
  // A new question answers an unanswered one with "no".
  let answer: ((ok: boolean) => void) | null = null

  function askConfirm(rows: ConfirmRow[], name: string): Promise<boolean> {
    answer?.(false)
    confirmRows.value = rows
    confirmButton.value = name
    return new Promise((resolve) => {
      answer = resolve
      confirmDialog.value?.open()
    })
  }

  function onConfirmAnswer(ok: boolean): void {
    const pending = answer
    answer = null
    pending?.(ok)
  }

  // A form that goes away answers its open question, which frees the press.
  onBeforeUnmount(() => onConfirmAnswer(false))

  return { confirmDialog, confirmRows, confirmButton, busy: guard.busy, askConfirm, onConfirmAnswer, press: guard.run }
}
