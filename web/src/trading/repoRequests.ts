// Trading-server requests of the reverse-repo screen.
import { linkClient } from '../core/linkClient'
import { CommandCode } from '../core/protocol'
import { repoRowsOf, type RepoRow } from './repoRules'

/** The whole product list, or only the named products; from the active cluster. */
export async function getReverseRepoList(repos?: { code: string; market: unknown }[]): Promise<RepoRow[]> {
  const data = repos ? { repos: repos.map(({ code, market }) => ({ code, market })) } : {}
  return repoRowsOf(await linkClient.request(CommandCode.GET_REVERSE_REPO_LIST, data))
}
