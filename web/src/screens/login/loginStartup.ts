// The login window's part of start-up: wait for the database, load the login
// data, run the update check, report ready to the splash and show the window
// once the splash is gone.
import { errorText, listen, type UnlistenFn } from '../../core/bridge'
import { logStartup } from '../../core/logs'
import { checkDbReady, openNewWindow, setEnabledWindow, setLoginReady, setWindowSizeAndZoom, showWindow } from '../../core/native'
import { PageEvent } from '../../core/pageEvents'
import { exitApp, nativeAsk } from '../common/framework'
import type { UpdateManager } from '../update/updateManager'
import { isForcedUpdate } from '../../trading/version'

export const DB_WAIT_MS = 20_000
export const SPLASH_WAIT_MS = 5_000
export const STARTUP_UPDATE_TIMEOUT_MS = 1_500
export const DB_FAILED = '数据加载失败'

export function logStage(stage: string, message: string): void {
  void logStartup({ stage, message })
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : errorText(error)
}

/** Resolves once the database is ready; rejects after the time limit or when asking fails. */
export function waitForDbReady(timeoutMs = DB_WAIT_MS): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    let settled = false
    let unlisten: UnlistenFn | null = null
    let timer: ReturnType<typeof setTimeout> | null = null
    const settle = (error?: unknown) => {
      if (settled) return
      settled = true
      if (timer !== null) clearTimeout(timer)
      unlisten?.()
      if (error === undefined) resolve()
      else reject(error)
    }
    void (async () => {
      try {
        const off = await listen(PageEvent.DbReady, () => {
          if (settled) return
          logStage('db_ready_event', 'db-ready event received')
          settle()
        })
        if (settled) return off()
        unlisten = off
      } catch (error) {
        return settle(error)
      }
      try {
        const ready = await checkDbReady()
        if (settled) return
        if (ready) {
          logStage('db_ready_check', 'check_db_ready=true after listen')
          return settle()
        }
        logStage('db_ready_wait', 'check_db_ready=false, listening db-ready')
      } catch (error) {
        return settle(error)
      }
      timer = setTimeout(() => {
        void (async () => {
          try {
            const ready = await checkDbReady()
            if (settled) return
            if (ready) {
              logStage('db_ready_late_check', 'check_db_ready=true after timeout')
              return settle()
            }
            logStage('db_ready_timeout', 'waitForDbReady timed out after 20s')
            settle(new Error(DB_FAILED))
          } catch (error) {
            if (settled) return
            logStage('db_ready_timeout', `waitForDbReady timeout check failed: ${messageOf(error)}`)
            settle(error)
          }
        })()
      }, timeoutMs)
    })()
  })
}

/**
 * Starts waiting for "splash-hidden"; resolves once the listener is in place
 * with `ended`, which settles at the event or after the time limit. (`ended`
 * sits in an object: a promise resolved with a promise would wait for it.)
 */
export async function waitForSplashHidden(timeoutMs = SPLASH_WAIT_MS): Promise<{ ended: Promise<void> }> {
  let done: () => void = () => {}
  const ended = new Promise<void>((resolve) => (done = resolve))
  let unlisten: UnlistenFn | null = null
  let timer: ReturnType<typeof setTimeout> | undefined
  let finished = false
  const finish = () => {
    if (finished) return
    finished = true
    if (timer !== undefined) clearTimeout(timer)
    unlisten?.()
    done()
  }
  try {
    unlisten = await listen(PageEvent.SplashHidden, finish)
  } catch (error) {
    console.error('[login] cannot listen to splash-hidden:', errorText(error))
  }
  if (!finished) timer = setTimeout(finish, timeoutMs)
  return { ended }
}

export type UpdateCheckOutcome = 'force' | 'optional' | 'none' | 'error'

/** The start-up update check; a forced update disables the login window and shows the update window. */
export async function startupUpdateCheck(manager: UpdateManager): Promise<UpdateCheckOutcome> {
  let answer
  try {
    answer = await manager.checkForUpdate(STARTUP_UPDATE_TIMEOUT_MS)
  } catch (error) {
    console.warn('[login] update check failed:', errorText(error))
    return 'error'
  }
  if (!answer.available || !answer.rawJson) return 'none'
  const minimum = (answer.rawJson as { minimumVersion?: unknown }).minimumVersion
  if (typeof minimum !== 'string' || minimum === '') return 'error'
  if (!isForcedUpdate(answer.rawJson)) return 'optional'
  await setEnabledWindow('login', false).catch((e) => console.error('[login] disable failed:', errorText(e)))
  await showWindow('update').catch((e) => console.error('[login] showing the update window failed:', errorText(e)))
  return 'force'
}

function pixelRatio(): number {
  const ratio = typeof window !== 'undefined' ? window.devicePixelRatio : 0
  return ratio || 1
}

/** Sizes the window for its label, waits for the page's fonts, then shows it. */
export async function sizeAndShow(label: string): Promise<void> {
  try {
    await setWindowSizeAndZoom(label, pixelRatio())
  } catch (error) {
    console.error(`[${label}] sizing failed:`, errorText(error))
  }
  if (typeof document !== 'undefined' && document.fonts) await document.fonts.ready
  await showWindow(label).catch((e) => console.error(`[${label}] show failed:`, errorText(e)))
}

export interface StartupSteps {
  /** Loads the captcha switch and the login data into the screen. */
  loadLoginData(): Promise<void>
  updates: UpdateManager
}

export type StartupOutcome = 'forced-update' | 'ready' | 'db-failed'

/** Runs the start-up of the login window up to the shown form. */
export async function runLoginStartup(steps: StartupSteps): Promise<StartupOutcome> {
  logStage('login_window_mount', 'login window mounted')
  let dbReady = true
  try {
    await waitForDbReady()
    logStage('db_ready_received', 'database is ready')
  } catch (error) {
    logStage('db_ready_failed', `waitForDbReady failed: ${messageOf(error)}`)
    dbReady = false
  }
  const splash = await waitForSplashHidden()

  if (dbReady) {
    logStage('login_data_init_start', 'initCaptchaEnabled + initLoginData')
    try {
      await steps.loadLoginData()
      logStage('login_data_init_ok', 'login data initialized')
    } catch (error) {
      // The splash must still go: the form shows with what was loaded.
      logStage('login_data_init_failed', messageOf(error))
    }
    const update = await startupUpdateCheck(steps.updates)
    await setLoginReady().catch((e) => console.error('[login] set_login_ready failed:', errorText(e)))
    if (update === 'force') return 'forced-update'
    await splash.ended
    await sizeAndShow('login')
    return 'ready'
  }

  logStage('db_not_ready_prompt', 'showing data load failed prompt')
  await setLoginReady().catch((e) => console.error('[login] set_login_ready failed:', errorText(e)))
  await splash.ended
  await sizeAndShow('login')
  const restart = await nativeAsk('数据加载失败，是否重启应用？', { title: 'Mabrint', kind: 'error' })
  if (restart) {
    await openNewWindow().catch((e) => console.error('[login] open_new_window failed:', errorText(e)))
    await exitApp(0).catch((e) => console.error('[login] exit failed:', errorText(e)))
  }
  return 'db-failed'
}
