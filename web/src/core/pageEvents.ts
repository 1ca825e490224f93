// Events between the windows of the application. Every event goes to every
// window (the sender's listeners included); the receiving window decides.
import { emit, listen, type UnlistenFn } from './bridge'

export interface SiteChoice {
  cluster: number
  siteValue: string
  /** Address and port joined by a colon. */
  url: string
  siteName: string
}

export interface LoginForm {
  securityName: string
  securityId: number | null
  username: string
  password: string
  pubKey: string
}

export interface LoginEventPayload {
  loginForm: LoginForm
  url: string
  siteName: string
  clusters: number[]
  sites: SiteChoice[]
}

export interface AppLoginPayload {
  type: 'loading' | 'success' | 'error' | 'catch-error'
  error?: string
}

export interface SwitchAccountPayload {
  account: string
  password: string
  securityValue: number
  sites?: SiteChoice[]
}

export interface SwitchAccountResult {
  success: boolean
  error?: string
  type?: string
}

export const PageEvent = {
  SplashHidden: 'splash-hidden',
  InitData: 'init-data',
  SaveSettings: 'save-settings',
  Login: 'login',
  AppLogin: 'app-login',
  Logout: 'logout',
  ResetLogin: 'reset-login',
  ResetAppState: 'resetAppState',
  MainWindowCloseRequested: 'main-window-close-requested',
  SwitchAccount: 'switch-account',
  SwitchAccountResult: 'switch-account-result',
  SwitchDialogClosed: 'switch-dialog-closed',
  NotOperTimeout: 'not-oper-timeout',
  DbReady: 'db-ready',
  LoginReady: 'login-ready',
  DbChanged: 'db-changed',
} as const

export type PageEventName = (typeof PageEvent)[keyof typeof PageEvent]

/** Sends a page event to every window; a failure to send is only logged. */
export async function emitPageEvent(name: PageEventName, payload: unknown = null): Promise<void> {
  try {
    await emit(name, payload)
  } catch (error) {
    console.error(`[pageEvents] emit "${name}" failed:`, error)
  }
}

/** Listens to a page event; the handler receives the sender's payload. */
export function listenPageEvent<T>(name: PageEventName, handler: (payload: T) => void): Promise<UnlistenFn> {
  return listen<T>(name, (event) => handler(event.payload))
}
