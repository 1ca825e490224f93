// The press of a form's submit button: the optional confirmation dialog and
// the request, held as one step so that a second press while either is open
// sends nothing. Every trading form goes through this.
import { ElMessage } from 'element-plus'
import { onBeforeUnmount, ref, type Ref } from 'vue'
import { notify } from '../../core/notices'
import type { ConfirmAsker, ConfirmRow } from '../../trading/orderConfirm'
import { useSubmitOnce } from './submitOnce'

export interface ConfirmDialogHandle {
  open(): void
  handlerClose(): void
}

/** What a submit flow shows: the dialog, a success notice and an error message. */
export interface FormUi extends ConfirmAsker {
  notifySuccess(title: string, detail?: string): void
  showError(text: string): void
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
  /** The dialog, the form's success notice and its error message, for the submit flow. */
  ui: FormUi
}

export function useConfirmedSubmit(buttonName = '', noticeMs = 3000): ConfirmedSubmit {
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

  const ui: FormUi = {
    confirmRows: askConfirm,
    notifySuccess: (title, detail) =>
      void notify({ type: 'success', title, ...(detail === undefined ? {} : { message: detail }), duration: noticeMs }),
    showError: (text) => void ElMessage.error(text),
  }

  return { confirmDialog, confirmRows, confirmButton, busy: guard.busy, askConfirm, onConfirmAnswer, press: guard.run, ui }
}
