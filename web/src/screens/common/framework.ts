// Framework plug-in calls the small windows need: native message boxes, the
// process plug-in, window minimise and the updater's download and install.
// Kept in one place so that their argument shapes are written once.
import { errorText, invoke, listen } from '../../core/bridge'

export type DialogKind = 'info' | 'warning' | 'error'

export interface MessageOptions {
  title?: string
  kind?: DialogKind
  okLabel?: string
}

export interface AskOptions {
  title?: string
  kind?: DialogKind
  yesLabel?: string
  noLabel?: string
}

/** A native message box; resolves when it is closed. A failure is logged, never thrown. */
export async function nativeMessage(message: string, options: MessageOptions = {}): Promise<void> {
  try {
    await invoke('plugin:dialog|message', {
      message,
      title: options.title,
      kind: options.kind,
      okButtonLabel: options.okLabel,
    })
  } catch (error) {
    console.error('[dialog] message failed:', errorText(error), message)
  }
}

// A question box of the dialog plug-in; a box that cannot be shown counts as "no".
async function question(command: 'ask' | 'confirm', message: string, args: Record<string, unknown>): Promise<boolean> {
  try {
    return (await invoke<boolean>(`plugin:dialog|${command}`, { message, ...args })) === true
  } catch (error) {
    console.error(`[dialog] ${command} failed:`, errorText(error), message)
    return false
  }
}

/** A native yes/no question; true for yes. */
export function nativeAsk(message: string, options: AskOptions = {}): Promise<boolean> {
  const { title, kind, yesLabel, noLabel } = options
  return question('ask', message, { title, kind, yesButtonLabel: yesLabel, noButtonLabel: noLabel })
}

export interface ConfirmOptions {
  title?: string
  kind?: DialogKind
  okLabel?: string
  cancelLabel?: string
}

/** A native OK/Cancel box; true for OK. */
export function nativeConfirm(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  const { title, kind, okLabel, cancelLabel } = options
  return question('confirm', message, { title, kind, okButtonLabel: okLabel, cancelButtonLabel: cancelLabel })
}

export interface PickedFile {
  path: string
  name: string
}

/** A native file picker limited to the given extensions; null when nothing was picked. */
export async function pickFile(filterName: string, extensions: string[]): Promise<PickedFile | null> {
  const picked = await invoke<string | string[] | null>('plugin:dialog|open', {
    options: { multiple: false, directory: false, filters: [{ name: filterName, extensions }] },
  })
  const path = Array.isArray(picked) ? picked[0] : picked
  if (typeof path !== 'string' || path === '') return null
  return { path, name: path.slice(path.lastIndexOf('/') + 1) }
}

/** Reads a picked file as UTF-8 text through the file-system plug-in. */
export function readPickedText(path: string): Promise<string> {
  return invoke<string>('plugin:fs|read_text_file', { path })
}

/** Ends the process with the code. */
export function exitApp(code = 0): Promise<void> {
  return invoke('plugin:process|exit', { code }).then(() => undefined)
}

/** Starts a new instance and ends this one. */
export function restartApp(): Promise<void> {
  return invoke('plugin:process|restart').then(() => undefined)
}

export function minimiseWindow(label: string): Promise<void> {
  return invoke('plugin:window|minimize', { label }).then(() => undefined)
}

// ---- updater ---------------------------------------------------------------

/** A progress message of the updater's download, as the framework sends it. */
export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data?: { chunkLength?: number | null } }
  | { event: 'Finished'; data?: unknown }

/**
 * Downloads the update `rid` found by a check in this window; `onEvent` gets
 * every progress message that arrives before the download answers.
 */
export async function updaterDownload(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const unlisten = await listen<DownloadEvent>(`updater://progress/${rid}`, (e) => onEvent(e.payload))
  try {
    await invoke('plugin:updater|download', { rid })
  } finally {
    unlisten()
  }
}

/** Installs the downloaded update `rid`. */
export async function updaterInstall(rid: number): Promise<void> {
  await invoke('plugin:updater|install', { rid })
}

export interface KeyImportTexts {
  /** Whether the picked file's name is acceptable. */
  accepts(name: string): boolean
  badName: string
  readFailed: string
  /** The key text of the file's contents. */
  toKey(text: string): string
}

/**
 * Lets the user pick a ".pem" key file and answers its key text; null when
 * nothing usable was picked (the user has been told why).
 */
export async function importKeyFile(texts: KeyImportTexts): Promise<string | null> {
  let picked
  try {
    picked = await pickFile('密钥文件', ['pem'])
  } catch (error) {
    console.error('[key import] file picker failed:', errorText(error))
    return null
  }
  if (!picked) return null
  if (!texts.accepts(picked.name)) {
    await nativeMessage(texts.badName, { title: '导入失败', kind: 'error' })
    return null
  }
  try {
    return texts.toKey(await readPickedText(picked.path))
  } catch {
    await nativeMessage(texts.readFailed, { title: '导入失败', kind: 'error' })
    return null
  }
}
