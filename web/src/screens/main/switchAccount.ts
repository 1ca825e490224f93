// Decisions of the account-switch dialog: which sites an account may use,
// how the site choice is limited, and what " 确认切换 " does.
import { siteAddress, toClusterList, type SavedAccount } from '../../core/clusters'
import type { SiteChoice, SwitchAccountPayload } from '../../core/pageEvents'
import type { SiteValue } from '../../stores/app'

export const CENTRE_TEXT: Record<number, string> = { 1: '上海中心', 2: '深圳中心', 3: '双中心' }
export const MAX_SITES = 2

export interface OfferedSite {
  value: string
  label: string
  cluster: number | null
  ip?: string
  port?: number | string
  url?: string
  clusterPending?: boolean
  [key: string]: unknown
}

/** Row key of a saved account: broker id and account joined by an underscore. */
export function accountKey(account: Pick<SavedAccount, 'securityId' | 'account'>): string {
  return `${account.securityId}_${account.account}`
}

/** The broker's sites of the account's centre(s) that are not pending. */
export function offeredSites(brokerSites: readonly OfferedSite[], accountCluster: unknown): OfferedSite[] {
  const clusters = toClusterList(accountCluster)
  return brokerSites.filter((s) => !s.clusterPending && s.cluster !== null && clusters.includes(s.cluster))
}

export function siteValues(value: SiteValue | undefined): string[] {
  if (Array.isArray(value)) return value.filter((v) => typeof v === 'string' && v !== '')
  return typeof value === 'string' && value !== '' ? [value] : []
}

/**
 * Whether a site option is disabled in a dual-centre choice: another site of
 * its centre is chosen already, or two sites are.
 */
export function siteDisabled(option: OfferedSite, chosen: readonly string[], offered: readonly OfferedSite[]): boolean {
  if (chosen.includes(option.value)) return false
  const chosenSites = offered.filter((s) => chosen.includes(s.value))
  return chosenSites.some((s) => s.cluster === option.cluster)
}

/** A change of a multiple site choice: over two sites is refused (null). */
export function limitSites(next: readonly string[]): string[] | null {
  return next.length > MAX_SITES ? null : [...next]
}

export interface SwitchContext {
  /** The logged-in broker and account, and the stored current site(s). */
  currentBroker: number | null
  currentAccount: string | undefined
  currentSites: SiteValue
  account: SavedAccount
  chosenSites: readonly string[]
  offered: readonly OfferedSite[]
}

export type SwitchStep =
  | { kind: 'same' }
  | { kind: 'centre' }
  | { kind: 'supplement'; needKey: boolean; needPassword: boolean }
  | { kind: 'no-site' }
  | { kind: 'send'; payload: SwitchAccountPayload }

function sameSet(a: readonly string[], b: readonly string[]): boolean {
  const left = new Set(a)
  const right = new Set(b)
  return left.size === right.size && [...left].every((v) => right.has(v))
}

export function siteChoice(site: OfferedSite): SiteChoice {
  return {
    cluster: Number(site.cluster),
    siteValue: site.value,
    url: siteAddress({ ip: site.ip, port: site.port, url: site.url }),
    siteName: site.label,
  }
}

/** What confirming the switch does, in the dialog's order of checks. */
export function switchStep(ctx: SwitchContext, password?: string): SwitchStep {
  const { account } = ctx
  if (
    account.securityId === ctx.currentBroker &&
    account.account === ctx.currentAccount &&
    sameSet(ctx.chosenSites, siteValues(ctx.currentSites))
  )
    return { kind: 'same' }
  if (!account.cluster) return { kind: 'centre' }
  const needKey = !account.pubKey
  const needPassword = !account.password && password === undefined
  if (needKey || needPassword) return { kind: 'supplement', needKey, needPassword }
  if (ctx.chosenSites.length === 0) return { kind: 'no-site' }
  const sites = ctx.chosenSites
    .map((value) => ctx.offered.find((s) => s.value === value))
    .filter((s): s is OfferedSite => !!s)
    .map(siteChoice)
  return {
    kind: 'send',
    payload: {
      account: account.account,
      password: password ?? account.password,
      securityValue: account.securityId,
      sites,
    },
  }
}

/** The centre text of the account menu: " (上海中心) ", or empty without a centre. */
export function centreSuffix(cluster: unknown): string {
  const label = typeof cluster === 'number' ? CENTRE_TEXT[cluster] : undefined
  return label ? ` (${label}) ` : ''
}
