// The login-settings window's state and list logic, apart from the
// components so that it can be tested without a window.
import {
  normaliseAccount,
  normaliseBrokers,
  type Broker,
  type SavedAccount,
} from '../../core/clusters'
import { CENTRE_LABELS } from './accountForm'

/** 0 none, 1 brokers, 2 sites, 3 accounts, 4 client id, 5 login captcha. */
export type PanelId = 0 | 1 | 2 | 3 | 4 | 5

export const SIDEBAR: { id: PanelId; text: string }[] = [
  { id: 1, text: '证券公司' },
  { id: 2, text: '站点列表' },
  { id: 3, text: '账户管理' },
  { id: 4, text: '客户端ID' },
  { id: 5, text: '登录验证码' },
]

export const CLIENT_ID_MIN = 0
export const CLIENT_ID_MAX = 255

/** What the login window sends with "init-data". */
export interface InitData {
  router?: unknown
  securityData?: unknown
  accountData?: unknown
  clientIdValue?: unknown
  verificationValue?: unknown
  security?: number | null
  account?: string | null
  editAccount?: boolean
  addAccount?: boolean
  /** The window that opened the settings and gets the focus back: "login" unless "main". */
  opener?: unknown
}

export interface SettingsState {
  panel: PanelId
  brokers: Broker[]
  accounts: SavedAccount[]
  security: number | null
  account: string | null
  editSelected: boolean
  addNew: boolean
  clientId: number
  captcha: boolean
  opener: 'login' | 'main'
}

/** What goes back to the login window with "save-settings". */
export interface SaveSettingsPayload {
  accounts: SavedAccount[]
  security: number | null
  account: string | null
  clientId: number
  verificationStatus: boolean
  securityData: Broker[]
}

/** A client id within 0 to 255; anything that is not a number gives 0. */
export function toClientId(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  if (!Number.isFinite(n)) return 0
  return Math.min(CLIENT_ID_MAX, Math.max(CLIENT_ID_MIN, Math.round(n)))
}

function toPanel(value: unknown): PanelId {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= 5 ? (value as PanelId) : 1
}

/** The whole screen state that one "init-data" gives. */
export function stateFromInitData(data: InitData | null | undefined): SettingsState {
  const d = data ?? {}
  const accounts = Array.isArray(d.accountData) ? d.accountData : []
  return {
    panel: toPanel(d.router ?? 1),
    brokers: normaliseBrokers(Array.isArray(d.securityData) ? d.securityData : []),
    accounts: accounts
      .filter((a): a is Record<string, unknown> => !!a && typeof a === 'object')
      .map(normaliseAccount),
    security: d.security ?? null,
    account: d.account ?? null,
    editSelected: d.editAccount === true,
    addNew: d.addAccount === true,
    clientId: toClientId(d.clientIdValue),
    captcha: d.verificationValue === true,
    opener: d.opener === 'main' ? 'main' : 'login',
  }
}

export function savePayload(state: SettingsState): SaveSettingsPayload {
  return {
    accounts: state.accounts,
    security: state.security,
    account: state.account,
    clientId: state.clientId,
    verificationStatus: state.captcha,
    securityData: state.brokers,
  }
}

// ---- brokers and sites --------------------------------------------------------

export interface SiteRow {
  key: string
  brokerName: string
  name: string
  centre: string
  ip: string
  port: string
}

/** One row per site of every broker, in broker order. */
export function siteRows(brokers: Broker[]): SiteRow[] {
  const rows: SiteRow[] = []
  for (const broker of brokers) {
    broker.sites.forEach((site, i) => {
      rows.push({
        key: `${broker.id}:${i}`,
        brokerName: broker.name,
        name: site.name ?? '',
        centre: site.cluster === 1 || site.cluster === 2 ? CENTRE_LABELS[site.cluster]! : '',
        ip: site.ip ?? '',
        port: site.port === undefined || site.port === null ? '' : String(site.port),
      })
    })
  }
  return rows
}

// ---- saved accounts -------------------------------------------------------------

export interface AccountRow extends SavedAccount {
  key: string
  brokerName: string
}

/** The key of an account's row: broker id and account number joined by an underscore. */
export function rowKey(account: Pick<SavedAccount, 'securityId' | 'account'>): string {
  return `${account.securityId}_${account.account}`
}

/** The broker the list starts filtered by: the selected one, else the first, else none. */
export function defaultFilter(brokers: Broker[], selected: number | null): number | null {
  if (selected !== null && brokers.some((b) => b.id === selected)) return selected
  return brokers[0]?.id ?? null
}

/** The accounts of the filtered broker (all without a filter), each with its broker's name. */
export function accountRows(accounts: SavedAccount[], brokers: Broker[], filter: number | null): AccountRow[] {
  return accounts
    .filter((a) => filter === null || a.securityId === filter)
    .map((a) => ({ ...a, key: rowKey(a), brokerName: brokers.find((b) => b.id === a.securityId)?.name ?? '' }))
}

/**
 * The saved account the login window has selected: the one of the selected
 * broker when it has that number, else the first with that number.
 */
export function findSelected(
  accounts: SavedAccount[],
  security: number | null,
  account: string | null,
): SavedAccount | undefined {
  if (!account) return undefined
  return (
    accounts.find((a) => a.account === account && a.securityId === security) ??
    accounts.find((a) => a.account === account)
  )
}

/** The warning about shown accounts without an exchange centre; null when there are none. */
export function unconfiguredWarning(rows: SavedAccount[]): string | null {
  const n = rows.filter((a) => a.cluster === null || a.cluster === undefined).length
  return n > 0 ? `${n} 个旧账户待配置所属中心，请编辑账户并选择上海、深圳或双中心。` : null
}

/** The accounts without the one of that number and broker. */
export function removeAccount(accounts: SavedAccount[], target: Pick<SavedAccount, 'securityId' | 'account'>): SavedAccount[] {
  return accounts.filter((a) => !(a.account === target.account && a.securityId === target.securityId))
}

// ---- footer ---------------------------------------------------------------------

/** The name under which the screen provides its footer-action controller to the panels. */
export const FOOTER_ACTION_CONTROLLER = 'footerActionController'

export interface FooterAction {
  visible: boolean
  text: string
  loading: boolean
  handler: (() => unknown) | null
}

export function hiddenFooterAction(): FooterAction {
  return { visible: false, text: '确认', loading: false, handler: null }
}

export interface FooterActionController {
  /** Shows one footer button with this text in place of "保存". */
  register(action: { text: string; loading?: boolean; handler: () => unknown }): void
  /** Brings "保存" back. */
  release(): void
  /** Writes "accounts" and sends "save-settings", leaving the window open. */
  saveSettings(): Promise<void>
}
