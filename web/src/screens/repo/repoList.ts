// The repo product list of the screen: loaded whole from the active cluster,
// then kept current by the merged product pushes; a double-click selects.
import { ref, type Ref } from 'vue'
import { failureText } from '../../core/linkClient'
import { lookupSecurities, type SecurityInfo } from '../../trading/securityLookup'
import { BusinessType } from '../../trading/constants'
import { getReverseRepoList } from '../../trading/repoRequests'
import { mergeRepoPush, repoRowsOf, type RepoRow } from '../../trading/repoRules'

export interface RepoListModel {
  rows: Ref<RepoRow[]>
  loading: Ref<boolean>
  /** Loads the whole list; a failure shows its text and keeps the rows. */
  load(): Promise<void>
  /** A merged PUSH_REVERSE_REPO delivery. */
  onPush(value: unknown): void
  /** Looks a row's code up and hands the first record found to `select`. */
  pick(row: Pick<RepoRow, 'code'>): Promise<void>
}

export function createRepoList(select: (info: SecurityInfo) => unknown, showError: (text: string) => void): RepoListModel {
  const rows = ref<RepoRow[]>([]) as Ref<RepoRow[]>
  const loading = ref(false)
  let loadNumber = 0

  async function load(): Promise<void> {
    const number = ++loadNumber
    loading.value = true
    try {
      const list = await getReverseRepoList()
      if (number === loadNumber) rows.value = list
    } catch (error) {
      if (number === loadNumber) showError(failureText(error))
    } finally {
      if (number === loadNumber) loading.value = false
    }
  }

  function onPush(value: unknown): void {
    const pushed = Array.isArray(value) ? (value.filter((v) => v && typeof v === 'object') as RepoRow[]) : repoRowsOf(value)
    const next = mergeRepoPush(rows.value, pushed)
    if (next) rows.value = next
  }

  async function pick(row: Pick<RepoRow, 'code'>): Promise<void> {
    try {
      const [first] = await lookupSecurities(String(row.code ?? ''), BusinessType.REVERSE_REPO)
      if (first) await select(first)
    } catch (error) {
      showError(failureText(error))
    }
  }

  return { rows, loading, load, onPush, pick }
}
