// Store "app": brokers, sites, saved accounts and the current selections.
import { defineStore } from 'pinia'
import { openAccounts, sealAccounts } from '../core/accountVault'
import { APP_VERSION, BROKER_CONFIG_URL } from '../core/buildSettings'
import {
  normaliseAccount,
  normaliseBrokers,
  siteOption,
  type Broker,
  type SavedAccount,
  type SiteOption,
  type SiteValue,
} from '../core/clusters'
import { errorText } from '../core/bridge'
import { dbGet, dbGetList, dbSet, dbSetStrict, fetchSecurities } from '../core/native'

export type { SiteValue } from '../core/clusters'

function toInteger(value: unknown): number | null {
  if (typeof value === 'number') return Number.isInteger(value) ? value : Math.trunc(value)
  if (typeof value === 'string' && value.trim() !== '') {
    const n = parseInt(value, 10)
    return Number.isNaN(n) ? null : n
  }
  return null
}

/**
 * One saved account per broker and account number: the same number at two
 * brokers is two accounts, each with its own password and key.
 */
function dedupeAccounts(accounts: SavedAccount[]): { list: SavedAccount[]; dropped: boolean } {
  const seen = new Set<string>()
  const list: SavedAccount[] = []
  for (const a of accounts) {
    const key = JSON.stringify([a.securityId ?? null, String(a.account)])
    if (seen.has(key)) continue
    seen.add(key)
    list.push(a)
  }
  return { list, dropped: list.length !== accounts.length }
}

/**
 * Accounts of the legacy broker list. Each keeps its broker when the fetched
 * list still has it; the others go to the given broker.
 */
function accountsFromLegacy(legacy: unknown[], brokerId: number, known: Set<number>): Record<string, unknown>[] {
  const out: Record<string, unknown>[] = []
  for (const broker of legacy) {
    if (!broker || typeof broker !== 'object') continue
    const b = broker as Record<string, unknown>
    const list = Array.isArray(b.accounts) ? b.accounts : []
    for (const entry of list) {
      const account =
        typeof entry === 'string'
          ? { account: entry, password: '', pubKey: '', securityId: b.value }
          : entry && typeof entry === 'object'
            ? { ...(entry as Record<string, unknown>) }
            : null
      const own = toInteger(b.value)
      if (account) out.push({ ...account, securityId: own !== null && known.has(own) ? own : brokerId })
    }
  }
  return out
}

/** The stored captcha switch: on only when stored on; never stored or unreadable is off. */
export async function readCaptchaEnabled(): Promise<boolean> {
  return (await dbGet('captchaEnabled')) === true
}

export const useAppStore = defineStore('app', {
  state: () => ({
    security: null as number | null,
    site: null as SiteValue,
    account: null as string | null,
    securitys: [] as Broker[],
    accounts: [] as SavedAccount[],
    clientId: '0' as string | number,
    // The login captcha stays off until the user switches it on.
    verificationStatus: false,
    versionBadge: { sidebar: false, updateSetting: false },
    updateInfo: { version: APP_VERSION } as Record<string, unknown>,
    downloaded: false,
    accountSwitching: false,
    // Why the broker list could not be fetched; the stored list stands in.
    brokerFetchError: null as string | null,
  }),
  actions: {
    async setSecurity(id: number | null, silent = false) {
      this.security = id
      if (!silent && id !== null && id !== undefined) await dbSet('currentSecurity', id)
    },
    async setSite(value: SiteValue, silent = false) {
      this.site = value
      if (!silent && value !== null && value !== undefined) await dbSet('currentSite', value)
    },
    async setAccount(account: string | null, silent = false) {
      this.account = account
      if (!silent && account) await dbSet('currentAccount', account)
    },
    async setClientIdValue(id: number | string, silent = false) {
      this.clientId = id
      if (!silent) await dbSet('clientId', id)
    },
    async setCaptchaEnabledValue(on: boolean, silent = false) {
      this.verificationStatus = on
      if (!silent) await dbSet('captchaEnabled', on)
    },
    async initClientId() {
      this.clientId = parseInt(String(await dbGet('clientId')), 10)
    },
    async initCaptchaEnabled() {
      this.verificationStatus = await readCaptchaEnabled()
    },
    /** Writes the saved accounts with their secrets sealed; rejects when sealing fails. */
    async saveAccounts() {
      await dbSetStrict('accounts', await sealAccounts(this.accounts))
    },
    async initSecurity() {
      this.security = toInteger(await dbGet('currentSecurity'))
      this.site = (await dbGet<SiteValue>('currentSite')) ?? null
      this.account = (await dbGet<string>('currentAccount')) ?? null

      let brokers: Broker[]
      try {
        const fetched = await fetchSecurities(BROKER_CONFIG_URL)
        brokers = normaliseBrokers(Array.isArray(fetched) ? fetched : [])
        this.brokerFetchError = null
        await dbSet('remoteSecuritys', brokers)
      } catch (reason) {
        this.brokerFetchError = errorText(reason)
        brokers = normaliseBrokers(await dbGetList('remoteSecuritys'))
      }
      this.securitys = brokers
      if (!brokers.some((b) => b.id === this.security)) await this.setSecurity(brokers[0]?.id ?? null)

      const stored = await dbGetList<Record<string, unknown>>('accounts')
      if (stored.length > 0) {
        const withIds = stored.map((a) => {
          const id = typeof a?.securityId === 'string' ? toInteger(a.securityId) : a?.securityId
          return { ...a, securityId: id }
        })
        const { accounts, migrated } = await openAccounts(withIds)
        const normalised = accounts.map(normaliseAccount)
        const changed = JSON.stringify(normalised) !== JSON.stringify(accounts)
        const { list, dropped } = dedupeAccounts(normalised)
        this.accounts = list
        if (changed || dropped || migrated) await this.saveAccounts().catch((e) => console.error('[accounts]', e))
        return
      }
      const legacy = await dbGetList('securitys')
      const target = brokers[0]?.id ?? this.security ?? 1
      const { accounts } = await openAccounts(accountsFromLegacy(legacy, target, new Set(brokers.map((b) => b.id))))
      const { list } = dedupeAccounts(accounts.map(normaliseAccount))
      this.accounts = list
      if (list.length > 0) await this.saveAccounts().catch((e) => console.error('[accounts]', e))
    },
    getSecuritySite(brokerId: number | null): (SiteOption & Record<string, unknown>)[] {
      const broker = this.securitys.find((b) => b.id === brokerId)
      if (!broker) return []
      return broker.sites.map((s) => ({ ...s, ...siteOption(broker.id, s) }))
    },
    getSecurityAccount(brokerId: number | null): SavedAccount[] {
      return this.accounts.filter((a) => a.securityId === brokerId)
    },
    getSecurityPubKey(brokerId: number | null, account: string): string | null {
      return this.accounts.find((a) => a.securityId === brokerId && a.account === account)?.pubKey ?? null
    },
    setAccountSwitching(on: boolean) {
      this.accountSwitching = on
    },
    saveIsDownloaded(on: boolean) {
      this.downloaded = on
    },
  },
})
