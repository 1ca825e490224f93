// The shared ready-made dialogs, usable outside components, in two sets: the
// first in the kit's plain look, the second in the main window's dark look.
// Each dialog takes options that override its defaults and answers true for
// "确定", false for "取消" or a close.
import { ElMessageBox, type ElMessageBoxOptions } from 'element-plus'

export interface DialogOptions extends ElMessageBoxOptions {
  /** The dialog's width, "350px" and the like. */
  width?: string
}

type Kind = 'info' | 'warning' | 'error'

interface Preset {
  type: ElMessageBoxOptions['type']
  title: string
  message: string
  width: string
  options: ElMessageBoxOptions
}

const TWO_BUTTONS: ElMessageBoxOptions = {
  showCancelButton: true,
  confirmButtonText: '确定',
  cancelButtonText: '取消',
}
const FIXED: ElMessageBoxOptions = { closeOnClickModal: false, closeOnPressEscape: false }

const WARNING = { type: 'warning', title: '警告提示', message: '这是一个警告提示框', width: '350px' } as const
const ERROR = { type: 'error', title: '错误提示', message: '发生了一个错误', width: '300px' } as const

export const DIALOG_PRESETS: Record<'first' | 'second', Partial<Record<Kind, Preset>>> = {
  first: {
    warning: { ...WARNING, options: { ...TWO_BUTTONS, ...FIXED, showClose: false } },
    error: { ...ERROR, options: { ...FIXED, confirmButtonText: '确定' } },
  },
  second: {
    // no icon: the kit draws none for an empty type
    info: {
      type: '',
      title: '温馨提示',
      message: '这是一个提示框',
      width: '350px',
      options: { ...TWO_BUTTONS, ...FIXED, showClose: false, autofocus: false },
    },
    warning: { ...WARNING, options: { ...TWO_BUTTONS, ...FIXED, showClose: false, autofocus: false } },
    error: { ...ERROR, options: { ...FIXED, confirmButtonText: '确定', autofocus: false } },
  },
}

const SET_CLASS = { first: 'dialog-set-first', second: 'dialog-set-second' } as const

async function open(set: 'first' | 'second', kind: Kind, options: DialogOptions = {}): Promise<boolean> {
  const preset = DIALOG_PRESETS[set][kind]!
  const { width, customClass, customStyle, ...rest } = options
  try {
    await ElMessageBox({
      type: preset.type,
      title: preset.title,
      message: preset.message,
      ...preset.options,
      ...rest,
      customClass: [SET_CLASS[set], customClass].filter(Boolean).join(' '),
      customStyle: { width: width ?? preset.width, ...customStyle },
    })
    return true
  } catch {
    return false
  }
}

/** The first set: warning and error. */
export const plainDialogs = {
  warning: (options?: DialogOptions) => open('first', 'warning', options),
  error: (options?: DialogOptions) => open('first', 'error', options),
}

/** The second set, the main window's: info, warning and error. */
export const darkDialogs = {
  info: (options?: DialogOptions) => open('second', 'info', options),
  warning: (options?: DialogOptions) => open('second', 'warning', options),
  error: (options?: DialogOptions) => open('second', 'error', options),
  /** Closes every open dialog. */
  closeAll: () => ElMessageBox.close(),
}
