// The account settings list: its rows, filter, deletion and the form's
// confirmation over the saved accounts. The field rules and the add/edit
// logic are those of the login settings' account form.
import type { Broker, ClusterValue, SavedAccount } from '../../core/clusters'
import {
  applyAccountForm,
  CENTRE_LABELS,
  EDITED_ACCOUNT_MISSING,
  type AccountDraft,
  type AccountFormData,
} from '../login-setting/accountForm'
import { rowKey } from '../login-setting/loginSettings'

export const GRID_ID = 'account-manage'
export const NOT_CONFIGURED = '待配置'
export const ACCOUNT_NOT_FOUND = '未找到要编辑的交易账户'

/** A row of the list. Passwords and keys stay out of it: the grid never needs them. */
export interface AccountRow {
  id: string
  securityId: number
  account: string
  cluster: ClusterValue | null
  brokerName: string
}

export { rowKey }

export function centreLabel(cluster: unknown): string {
  return typeof cluster === 'number' && CENTRE_LABELS[cluster] ? CENTRE_LABELS[cluster]! : NOT_CONFIGURED
}

/** The accounts of the filtered broker (all without a filter), with row id and broker name. */
export function accountRows(accounts: readonly SavedAccount[], brokers: readonly Broker[], filter: number | null): AccountRow[] {
  return accounts
    .filter((a) => filter === null || a.securityId === filter)
    .map((a) => ({
      id: rowKey(a),
      securityId: a.securityId,
      account: a.account,
      cluster: a.cluster ?? null,
      brokerName: brokers.find((b) => b.id === a.securityId)?.name ?? '',
    }))
}

/** The warning about accounts without an exchange centre; null when every account has one. */
export function unconfiguredWarning(accounts: readonly SavedAccount[]): string | null {
  const n = accounts.filter((a) => a.cluster === null || a.cluster === undefined).length
  return n > 0 ? `检测到 ${n} 个账户尚未配置所属中心，请及时编辑配置。` : null
}

export function deleteQuestion(count: number): string {
  return `确认删除选中的 ${count} 个账户？`
}

/** A copy of the accounts without the selected ones (same broker and number). */
export function removeSelected(
  accounts: readonly SavedAccount[],
  selected: readonly Pick<SavedAccount, 'securityId' | 'account'>[],
): SavedAccount[] {
  const gone = new Set(selected.map(rowKey))
  return accounts.filter((a) => !gone.has(rowKey(a))).map((a) => ({ ...a }))
}

/** The add form's start: the filtered broker, else the first one. */
export function newAccountData(brokers: readonly Broker[], filter: number | null): AccountFormData {
  return { securityId: filter ?? brokers[0]?.id ?? null, account: '', password: '', pubKey: '' }
}

/** The edit form's start: a copy of the saved account behind the row. */
export function editAccountData(accounts: readonly SavedAccount[], row: Pick<AccountRow, 'id'>): AccountFormData | null {
  const account = accounts.find((a) => rowKey(a) === row.id)
  if (!account) return null
  return {
    securityId: account.securityId,
    account: account.account,
    password: account.password ?? '',
    pubKey: account.pubKey ?? '',
    cluster: account.cluster,
  }
}

/** The row a route query {account, securityId} points at; null without both. */
export function queryRowId(query: Record<string, unknown>): string | null {
  const first = (v: unknown) => (Array.isArray(v) ? v[0] : v)
  const account = first(query.account)
  const securityId = first(query.securityId)
  if (account === undefined || account === null || account === '') return null
  if (securityId === undefined || securityId === null || securityId === '') return null
  return `${String(securityId)}_${String(account)}`
}

/**
 * The saved accounts after the form's confirmation, or the error to show.
 * The form edits whenever its data names an account.
 */
export function confirmAccountForm(
  accounts: readonly SavedAccount[],
  data: AccountFormData,
  draft: AccountDraft,
): { accounts: SavedAccount[] } | { error: string } {
  const mode = data.account ? 'edit' : 'add'
  const result = applyAccountForm([...accounts], draft, mode, data.account || null)
  if ('error' in result) return { error: result.error === EDITED_ACCOUNT_MISSING ? ACCOUNT_NOT_FOUND : result.error }
  return { accounts: result.accounts }
}

export type ShowDialog = (text: string, title: string) => Promise<unknown>

/**
 * An error dialog that is not opened again while one is showing; resolves
 * when the shown one is closed (at once when it was not opened).
 */
export function errorDialogOnce(show: ShowDialog): ShowDialog {
  let showing = false
  return async (text, title) => {
    if (showing) return
    showing = true
    try {
      await show(text, title)
    } catch {
      // closed without its button: nothing to do
    } finally {
      showing = false
    }
  }
}
