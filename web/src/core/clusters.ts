// Brokers, sites and saved accounts as the page normalises them.

export type ClusterValue = 1 | 2 | 3

/** The chosen site of a broker, or the sites when both clusters are used. */
export type SiteValue = string | string[] | null

export interface Site {
  name?: string
  ip?: string
  port?: number | string
  cluster: number | null
  clusterPending?: boolean
  url?: string
  [key: string]: unknown
}

export interface Broker {
  id: number
  name: string
  sites: Site[]
  [key: string]: unknown
}

export interface SavedAccount {
  securityId: number
  account: string
  password: string
  pubKey: string
  cluster: ClusterValue | null
  [key: string]: unknown
}

export interface SiteOption {
  value: string
  label: string
  cluster: number | null
  ip?: string
  port?: number | string
  name?: string
}

/** One cluster of a site or an account: 1, 2, "shanghai", "shenzhen"; else null. */
export function toCluster(value: unknown): 1 | 2 | null {
  if (value === 1 || value === 'shanghai') return 1
  if (value === 2 || value === 'shenzhen') return 2
  return null
}

/** The clusters an account covers. */
export function toClusterList(value: unknown): number[] {
  if (value === 3 || value === 'both') return [1, 2]
  if (Array.isArray(value)) {
    const out: number[] = []
    for (const v of value) {
      const c = toCluster(v)
      if (c !== null && !out.includes(c)) out.push(c)
    }
    return out
  }
  const single = toCluster(value)
  return single === null ? [] : [single]
}

/** The cluster value kept with an account: 1, 2, 3 (both) or null. */
export function toClusterValue(value: unknown): ClusterValue | null {
  if (value === 1 || value === 2 || value === 3) return value
  if (value === 'both') return 3
  const list = toClusterList(value)
  if (list.length === 2) return 3
  if (list.length === 1) return list[0] as 1 | 2
  return null
}

export function normaliseSite(site: Site): Site {
  const out: Site = { ...site }
  const cluster = toCluster(site.cluster)
  if (cluster !== null) {
    out.cluster = cluster
    delete out.clusterPending
  } else {
    out.cluster = null
    out.clusterPending = true
  }
  return out
}

export function normaliseBrokers(list: unknown): Broker[] {
  if (!Array.isArray(list)) return []
  return list
    .filter((b): b is Record<string, unknown> => !!b && typeof b === 'object')
    .map((b) => ({
      ...b,
      sites: (Array.isArray(b.sites) ? (b.sites as Site[]) : []).map(normaliseSite),
    })) as Broker[]
}

export function normaliseAccount(account: Record<string, unknown>): SavedAccount {
  const out: Record<string, unknown> = { ...account }
  delete out.nickname
  out.cluster = toClusterValue('clusters' in account ? account.clusters : account.cluster)
  delete out.clusters
  delete out.clusterPending
  return out as SavedAccount
}

export function siteAddress(site: Pick<Site, 'ip' | 'port' | 'url'>): string {
  return typeof site.url === 'string' && site.url ? site.url : `${site.ip}:${site.port}`
}

export function siteOption(brokerId: number, site: Site): SiteOption {
  return {
    value: `${brokerId}:${site.ip}:${site.port}`,
    label: `${site.name}(${site.ip}:${site.port})`,
    cluster: site.cluster,
    ip: site.ip,
    port: site.port,
    name: site.name,
  }
}

/** The broker's sites an account may log in to. */
export function usableSites(broker: Broker | undefined, accountCluster: unknown): Site[] {
  if (!broker) return []
  const clusters = toClusterList(accountCluster)
  return broker.sites.filter((s) => !s.clusterPending && s.cluster !== null && clusters.includes(s.cluster))
}
