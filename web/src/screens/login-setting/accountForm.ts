// Saved-account editing of the login settings: field rules, key import and
// adding or editing an account in the working list.
import { toClusterValue, type ClusterValue, type SavedAccount } from '../../core/clusters'

export interface AccountDraft {
  securityId: number | null
  account: string | null
  password: string | null
  pubKey: string | null
  cluster: ClusterValue | null
  savePassword: boolean
}

export const CENTRE_CHOICES: { label: string; value: ClusterValue }[] = [
  { label: '上海中心', value: 1 },
  { label: '深圳中心', value: 2 },
  { label: '双中心（上海+深圳）', value: 3 },
]

export const CENTRE_LABELS: Record<number, string> = { 1: '上海中心', 2: '深圳中心', 3: '双中心' }

export const DUPLICATE_ACCOUNT = '该券商下已存在相同账号'
export const EDITED_ACCOUNT_MISSING = '未找到要编辑的交易账户，请重新打开后重试'

export type FormMode = 'add' | 'edit'

/** What the account panel gives the form: a row to edit, or the start of a new account. */
export interface AccountFormData {
  securityId: number | null
  account: string | null
  password: string | null
  pubKey: string | null
  cluster?: unknown
  clusters?: unknown
  /** The account number the add form starts with. */
  prefilled?: string | null
}

export interface AccountChange {
  actionType: FormMode
  securityId: number
  originalAccount: string | null
  account: string
}

/** Edit when the data names an account and no number is prefilled, else add. */
export function formMode(data: AccountFormData): FormMode {
  return data.account && !data.prefilled ? 'edit' : 'add'
}

/** The form's starting values. */
export function draftFromData(data: AccountFormData): AccountDraft {
  const mode = formMode(data)
  return {
    securityId: data.securityId ?? null,
    account: mode === 'edit' ? data.account : (data.prefilled ?? null),
    password: data.password ?? null,
    pubKey: data.pubKey ?? null,
    cluster: toClusterValue('clusters' in data && data.clusters !== undefined ? data.clusters : data.cluster),
    savePassword: typeof data.password === 'string' && data.password !== '',
  }
}

export function checkBroker(value: unknown): string | null {
  return typeof value === 'number' && Number.isFinite(value) ? null : '请选择所属券商'
}

export function checkCentre(value: unknown): string | null {
  return typeof value === 'number' && Number.isFinite(value) ? null : '请选择账户所需中心'
}

export function checkAccountNumber(value: string | null): string | null {
  if (!value) return '请输入账号'
  return /^[A-Za-z0-9]+$/.test(value) ? null : '账号只能输入数字和字母'
}

export function checkKey(value: string | null): string | null {
  return value ? null : '请输入或导入密钥'
}

/** The key text of a PEM file: the first begin and end markers and all white space removed. */
export function keyFromPemFile(text: string): string {
  return text
    .replace(/-----BEGIN [^-]*-----/, '')
    .replace(/-----END [^-]*-----/, '')
    .replace(/\s+/g, '')
}

/** The accounts with the new one in front; the duplicate text when the broker has that number already. */
export function addAccount(accounts: SavedAccount[], draft: AccountDraft): SavedAccount[] | string {
  const account = (draft.account ?? '').trim()
  if (accounts.some((a) => a.securityId === draft.securityId && a.account === account)) return DUPLICATE_ACCOUNT
  const added: SavedAccount = {
    securityId: draft.securityId as number,
    cluster: draft.cluster,
    account,
    password: draft.savePassword ? (draft.password ?? '') : '',
    pubKey: draft.pubKey ?? '',
  }
  return [added, ...accounts.map((a) => ({ ...a }))]
}

/** A copy of the accounts, safe to change. */
export function copyAccounts(accounts: SavedAccount[]): SavedAccount[] {
  return JSON.parse(JSON.stringify(accounts)) as SavedAccount[]
}

/**
 * The working list after the form's confirmation, with what changed; or the
 * text to show when the list cannot take it. `originalAccount` is the number
 * the edited account had when the form opened.
 */
export function applyAccountForm(
  accounts: SavedAccount[],
  draft: AccountDraft,
  mode: FormMode,
  originalAccount: string | null,
): { accounts: SavedAccount[]; change: AccountChange } | { error: string } {
  const account = (draft.account ?? '').trim()
  const securityId = draft.securityId as number
  if (mode === 'add') {
    const next = addAccount(copyAccounts(accounts), draft)
    if (typeof next === 'string') return { error: next }
    return { accounts: next, change: { actionType: 'add', securityId, originalAccount, account } }
  }
  const next = copyAccounts(accounts)
  const target = next.find((a) => a.account === originalAccount && a.securityId === securityId)
  if (!target) return { error: EDITED_ACCOUNT_MISSING }
  if (next.some((a) => a !== target && a.account === account && a.securityId === securityId))
    return { error: DUPLICATE_ACCOUNT }
  target.account = account
  target.cluster = draft.cluster
  target.password = draft.savePassword ? (draft.password ?? '') : ''
  target.pubKey = draft.pubKey ?? ''
  // The secrets are now what the form holds; sealed ones that could not be
  // opened must not come back in their place.
  delete target.unopened
  return { accounts: next, change: { actionType: 'edit', securityId, originalAccount, account } }
}

export type DraftField = 'securityId' | 'cluster' | 'account' | 'pubKey'

export const DRAFT_FIELDS: DraftField[] = ['securityId', 'account', 'pubKey', 'cluster']

/** The message of one field of the form; null when it passes. */
export function checkDraftField(field: DraftField, draft: AccountDraft): string | null {
  switch (field) {
    case 'securityId':
      return checkBroker(draft.securityId)
    case 'cluster':
      return checkCentre(draft.cluster)
    case 'account':
      return checkAccountNumber(draft.account)
    case 'pubKey':
      return checkKey(draft.pubKey)
  }
}
