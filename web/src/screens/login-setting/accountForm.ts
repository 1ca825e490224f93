// Saved-account editing of the login settings: field rules, key import and
// adding an account to the working list.
import type { ClusterValue, SavedAccount } from '../../core/clusters'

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
