// Cluster sessions of the "main" window: per-cluster login with handshake
// and terminal information, the login event, log-out, sequence sync, the
// account switch and the reconnect of the previous account.
import { errorText } from './bridge'
import { FLUSH_FAILED, reportFailures } from './failureReport'
import {
  siteAddress,
  siteOption,
  toClusterList,
  usableSites,
  type Broker,
  type SavedAccount,
  type SiteValue,
} from './clusters'
import { applyFontScale, clampFontScale } from './fontScale'
import { runHandshake, type HandshakeRequest } from './handshake'
import { IdleWatcher } from './idleWatcher'
import { failureText, linkClient, sequenceSyncData, type ClusterResult, type LinkClient } from './linkClient'
import { deleteTodayHeartbeat } from './logs'
import { dbGet, getExeMd5, wsSetCipherKey, wsSetSession } from './native'
import { pageBus } from './pageBus'
import {
  emitPageEvent,
  PageEvent,
  type LoginEventPayload,
  type SwitchAccountPayload,
  type SwitchAccountResult,
} from './pageEvents'
import { CommandCode } from './protocol'
import { buildDevInfo, type DevInfo } from './terminalInfo'
import type { TradeContext } from './tradeCache'
import { uiHooks } from './uiHooks'

export const LANDING_ROUTE = '/trade/regular-transaction'
export const ACCOUNT_SWITCHED = 'account-switched'

export interface LoginSite {
  cluster: number
  address: string
  label: string
  siteValue?: string
}

export interface LoginResult {
  session?: unknown
  tradeDay?: unknown
  accountIndex?: unknown
  [key: string]: unknown
}

export type ClusterLoginResult =
  | { success: true; loginResult: LoginResult; url: string }
  | { success: false; type: 'connect-timeout' | 'connect-failed' | 'login-failed'; errorMsg: string }

export interface Credentials {
  username: string
  password: string
  pubKey: string
  securityId: number | null
  securityName: string
}

/**
 * The parts of the window's stores the session reads and writes. The core
 * knows them only by this shape; the app floor lends the stores at boot.
 */
export interface SessionStores {
  app(): {
    security: number | null
    site: SiteValue
    securitys: Broker[]
    accounts: SavedAccount[]
    initSecurity(): Promise<unknown>
    saveAccounts(): Promise<unknown>
    setAccount(account: string | null): Promise<unknown>
    setSecurity(id: number | null): Promise<unknown>
    setSite(value: SiteValue): Promise<unknown>
    setAccountSwitching(on: boolean): void
  }
  user(): {
    userInfo: { username?: string }
    setUserInfo(info: { username?: string; clusters?: number[] }): void
  }
  settings(): {
    setting: { maxNoActionTime: unknown; maxSaveDays: unknown; fontScale: unknown }
    load(): Promise<unknown>
    setSetting(name: string, value: unknown): void
  }
  columns(): { load(): Promise<unknown> }
}

let lentStores: SessionStores | null = null

/** Lends the session the window's stores (the app floor does it at boot). */
export function setSessionStores(stores: SessionStores | null): void {
  lentStores = stores
}

function lent(): SessionStores {
  if (!lentStores) throw new Error('the session has no stores yet')
  return lentStores
}

/** The lent stores, looked up on each use. */
const lentSessionStores: SessionStores = {
  app: () => lent().app(),
  user: () => lent().user(),
  settings: () => lent().settings(),
  columns: () => lent().columns(),
}

export interface SessionDeps {
  handshake: (cluster: number, request: HandshakeRequest) => Promise<number[]>
  devInfo: (address: string) => Promise<DevInfo>
  exeMd5: () => Promise<string>
  stores: SessionStores
}

interface RememberedAccount {
  username: string
  clusters: number[]
  brokerId: number | null
  brokerName: string
  site: SiteValue
  password: string
  pubKey: string
}

function groupByCluster(sites: LoginSite[]): Map<number, LoginSite[]> {
  const groups = new Map<number, LoginSite[]>()
  for (const site of sites) {
    const list = groups.get(site.cluster) ?? []
    list.push(site)
    groups.set(site.cluster, list)
  }
  return groups
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null && value !== ''
}

export class SessionController {
  readonly idleWatcher: IdleWatcher
  private switchRunning = false
  private remembered: RememberedAccount | null = null
  private readonly deps: SessionDeps

  constructor(
    private readonly link: LinkClient = linkClient,
    deps: Partial<SessionDeps> = {},
    idleWatcher?: IdleWatcher,
  ) {
    this.deps = {
      handshake: deps.handshake ?? ((cluster, request) => runHandshake(cluster, request)),
      devInfo: deps.devInfo ?? buildDevInfo,
      exeMd5: deps.exeMd5 ?? getExeMd5,
      stores: deps.stores ?? lentSessionStores,
    }
    const stores = this.deps.stores
    this.idleWatcher =
      idleWatcher ?? new IdleWatcher({ maxIdleMinutes: () => Number(stores.settings().setting.maxNoActionTime) })
  }

  // ---- one cluster -----------------------------------------------------------

  async loginCluster(cluster: number, sites: LoginSite[], credentials: Credentials): Promise<ClusterLoginResult> {
    let connected: LoginSite | null = null
    let lastTimeout = false
    let lastLabel = ''
    for (const site of sites) {
      const result = await this.link.connect(`ws://${site.address}`, cluster)
      if ('success' in result) {
        connected = site
        break
      }
      lastTimeout = result.type === 'timeout'
      lastLabel = site.label || site.address
    }
    if (!connected) {
      return lastTimeout
        ? { success: false, type: 'connect-timeout', errorMsg: `连接${lastLabel}站点超时` }
        : { success: false, type: 'connect-failed', errorMsg: `连接${lastLabel}站点失败` }
    }
    const label = connected.label || connected.address
    try {
      const devInfo = await this.deps.devInfo(connected.address)
      const clientId = await dbGet('clientId')
      const md5 = String(await this.deps.exeMd5())
      if (!/^[0-9a-fA-F]{32}$/.test(md5)) throw '获取可执行文件 MD5 失败'
      const request: HandshakeRequest = (cmd, data, c) => this.link.request(cmd, data, c)
      await wsSetCipherKey(await this.deps.handshake(cluster, request), cluster)
      if (this.link.getConnectedClusters().length === 0) {
        // A disconnect arrived meanwhile: one more connect and handshake.
        try {
          const again = await this.link.connect(`ws://${connected.address}`, cluster)
          if (!('success' in again)) throw 'handShakeError'
          await wsSetCipherKey(await this.deps.handshake(cluster, request), cluster)
        } catch {
          throw 'handShakeError'
        }
      }
      const loginResult = await this.link.request<LoginResult>(
        CommandCode.LOGIN,
        {
          username: credentials.username,
          password: credentials.password,
          clientId: clientId ?? 0,
          clientMd5: md5.toLowerCase(),
          securitiesId: credentials.securityId ?? 1,
          pubKey: credentials.pubKey,
          devInfo,
        },
        cluster,
      )
      return { success: true, loginResult: loginResult ?? {}, url: connected.address }
    } catch (error) {
      await this.link.disconnect(cluster).catch(() => {})
      return { success: false, type: 'login-failed', errorMsg: `连接${label}站点出错： ${failureText(error)}` }
    }
  }

  /**
   * Logs in every cluster of `sites` in the order of their first site; all or
   * nothing. `done` collects the clusters logged in so far, for the caller's
   * clean-up when something throws.
   */
  private async loginClusters(
    sites: LoginSite[],
    credentials: Credentials,
    done: number[],
  ): Promise<{ ok: true } | { ok: false; errorMsg: string; type: string }> {
    const contexts: TradeContext[] = []
    for (const [cluster, clusterSites] of groupByCluster(sites)) {
      const result = await this.loginCluster(cluster, clusterSites, credentials)
      if (!result.success) {
        await this.dropClusters(done)
        return { ok: false, errorMsg: result.errorMsg, type: result.type }
      }
      done.push(cluster)
      const reply = result.loginResult
      contexts.push({
        cluster,
        security: credentials.securityName,
        account: present(reply.accountIndex) ? `${credentials.username}_${String(reply.accountIndex)}` : '',
        tradeDate: present(reply.tradeDay) ? String(reply.tradeDay) : '',
      })
      this.link.cache.setContexts(contexts)
      await wsSetSession(reply.session, cluster)
    }
    return { ok: true }
  }

  private async dropClusters(clusters: number[]): Promise<void> {
    for (const cluster of clusters) await this.link.disconnect(cluster).catch(() => {})
    if (this.link.getConnectedClusters().length === 0) this.link.cache.clearContexts()
  }

  // ---- login event -------------------------------------------------------------

  async login(payload: LoginEventPayload): Promise<void> {
    const form = payload.loginForm
    const done: number[] = []
    try {
      await deleteTodayHeartbeat()
      const sites: LoginSite[] = (payload.sites ?? []).map((s) => ({
        cluster: Number(s.cluster),
        address: s.url,
        label: s.siteName,
        siteValue: s.siteValue,
      }))
      const credentials: Credentials = {
        username: form.username,
        password: form.password,
        pubKey: form.pubKey,
        securityId: form.securityId,
        securityName: form.securityName,
      }
      const outcome = await this.loginClusters(sites, credentials, done)
      if (!outcome.ok) {
        await emitPageEvent(PageEvent.AppLogin, { type: 'error', error: outcome.errorMsg })
        return
      }
      await emitPageEvent(PageEvent.AppLogin, { type: 'loading' })

      const app = this.deps.stores.app()
      await app.initSecurity()
      this.deps.stores.user().setUserInfo({ username: form.username, clusters: this.link.getConnectedClusters() })
      const saved = app.accounts.find((a) => a.securityId === app.security && a.account === form.username)
      if (saved && saved.password && saved.password !== form.password) {
        saved.password = form.password
        await app.saveAccounts().catch((e) => console.error('[login] saving the new password failed:', e))
      }

      const settings = this.deps.stores.settings()
      await settings.load()
      settings.setSetting('fontScale', applyFontScale(clampFontScale(settings.setting.fontScale)))
      await this.deps.stores.columns().load()
      await this.link.cache.cleanup(Number(settings.setting.maxSaveDays) || 7)

      this.idleWatcher.recordLogin()
      if (uiHooks.currentRoute() !== LANDING_ROUTE) await uiHooks.replaceRoute(LANDING_ROUTE).catch(() => {})
      uiHooks.closeDialogs()
      await emitPageEvent(PageEvent.AppLogin, { type: 'success' })
    } catch (error) {
      await emitPageEvent(PageEvent.AppLogin, { type: 'catch-error', error: failureText(error) })
      await this.dropClusters(done)
    }
  }

  // ---- log-out and sequence sync -------------------------------------------------

  async logout(): Promise<void> {
    for (const cluster of this.link.getConnectedClusters()) {
      await this.link.request(CommandCode.LOGOUT, {}, cluster).catch(() => {})
    }
    await this.link.disconnectAll().catch((error) => reportFailures(FLUSH_FAILED, [failureText(error)]))
    await emitPageEvent(PageEvent.ResetLogin)
  }

  async syncSequences(): Promise<unknown> {
    const seqs = await this.link.cache.readSequences()
    const clusters = this.link.getConnectedClusters()
    const data = (cluster: number | undefined) => sequenceSyncData(seqs, cluster)
    if (clusters.length <= 1) return this.link.request(CommandCode.SYNC_SEQ, data(clusters[0]), clusters[0])
    return Promise.all(
      clusters.map(async (cluster): Promise<ClusterResult> => {
        try {
          return { cluster, result: await this.link.request(CommandCode.SYNC_SEQ, data(cluster), cluster) }
        } catch (error) {
          return { cluster, result: null, error: failureText(error) }
        }
      }),
    )
  }

  // ---- account switch --------------------------------------------------------------

  private setSwitching(on: boolean): void {
    this.link.setAccountSwitching(on)
    this.deps.stores.app().setAccountSwitching(on)
  }

  /** Leaves account switching without reconnecting (the reset of the main window). */
  leaveSwitching(): void {
    this.setSwitching(false)
    this.remembered = null
  }

  private async switchResult(result: SwitchAccountResult): Promise<void> {
    await emitPageEvent(PageEvent.SwitchAccountResult, result)
  }

  private sitesOf(broker: Broker, accountCluster: unknown): LoginSite[] {
    return usableSites(broker, accountCluster).map((s) => {
      const option = siteOption(broker.id, s)
      return { cluster: s.cluster as number, address: siteAddress(s), label: option.label, siteValue: option.value }
    })
  }

  async switchAccount(payload: SwitchAccountPayload): Promise<void> {
    if (this.switchRunning) return
    this.switchRunning = true
    this.setSwitching(true)
    try {
      const app = this.deps.stores.app()
      const brokerId = Number(payload.securityValue)
      const broker = app.securitys.find((b) => b.id === brokerId)
      const saved = app.accounts.find((a) => a.securityId === brokerId && a.account === payload.account)
      const clusters = toClusterList(saved?.cluster)
      if (!broker?.name || !saved?.pubKey || clusters.length === 0) {
        await this.switchResult({ success: false, error: '无法获取券商或账号集群信息' })
        this.setSwitching(false)
        return
      }
      const sites: LoginSite[] =
        payload.sites && payload.sites.length > 0
          ? payload.sites.map((s) => ({ cluster: Number(s.cluster), address: s.url, label: s.siteName, siteValue: s.siteValue }))
          : this.sitesOf(broker, saved.cluster)
      if (sites.length === 0) {
        await this.switchResult({ success: false, error: '该账号所属集群下没有可用的站点' })
        this.setSwitching(false)
        return
      }

      if (!this.remembered) {
        const user = this.deps.stores.user().userInfo
        const current = app.accounts.find((a) => a.securityId === app.security && a.account === user.username)
        this.remembered = {
          username: user.username ?? '',
          clusters: this.link.getConnectedClusters(),
          brokerId: app.security,
          brokerName: app.securitys.find((b) => b.id === app.security)?.name ?? '',
          site: app.site,
          password: current?.password ?? '',
          pubKey: current?.pubKey ?? '',
        }
        const failure = await this.link.flushPending()
        if (failure) reportFailures(FLUSH_FAILED, [failure])
        this.link.cache.clearContexts()
        await this.link.disconnectAll().catch(() => {})
      }

      const done: number[] = []
      const outcome = await this.loginClusters(
        sites,
        {
          username: payload.account,
          password: payload.password,
          pubKey: saved.pubKey,
          securityId: brokerId,
          securityName: broker.name,
        },
        done,
      ).catch(async (error) => {
        await this.dropClusters(done)
        throw error
      })
      if (!outcome.ok) {
        await this.switchResult({ success: false, error: outcome.errorMsg, type: outcome.type })
        return
      }
      await this.afterAccountLogin(payload.account, brokerId, sites)
      this.setSwitching(false)
      this.remembered = null
      await this.switchResult({ success: true })
    } catch {
      await this.switchResult({ success: false, error: '切换账号失败' })
    } finally {
      this.switchRunning = false
    }
  }

  private async afterAccountLogin(username: string, brokerId: number | null, sites: LoginSite[]): Promise<void> {
    const app = this.deps.stores.app()
    this.deps.stores.user().setUserInfo({ username, clusters: this.link.getConnectedClusters() })
    await app.setAccount(username)
    await app.setSecurity(brokerId)
    const values = sites.map((s) => s.siteValue).filter((v): v is string => !!v)
    await app.setSite(values.length > 1 ? values : (values[0] ?? null))
    await this.link.cache.cleanup(Number(this.deps.stores.settings().setting.maxSaveDays) || 7).catch(() => {})
    pageBus.emit(ACCOUNT_SWITCHED)
  }

  /** The switch dialog closed: after a failed switch, log the previous account in again. */
  async switchDialogClosed(): Promise<void> {
    this.setSwitching(false)
    const old = this.remembered
    if (!old || !old.username || !old.password) return
    this.remembered = null
    try {
      const app = this.deps.stores.app()
      const broker = app.securitys.find((b) => b.id === old.brokerId)
      let sites: LoginSite[] = []
      if (broker) {
        const wanted = Array.isArray(old.site) ? old.site : old.site ? [old.site] : []
        const all = this.sitesOf(broker, 3)
        sites = all.filter((s) => s.siteValue && wanted.includes(s.siteValue))
        if (sites.length === 0) {
          const saved = app.accounts.find((a) => a.securityId === old.brokerId && a.account === old.username)
          sites = this.sitesOf(broker, saved?.cluster ?? old.clusters)
        }
      }
      if (sites.length === 0) {
        uiHooks.showResetDialog('回连失败', '无法获取旧站点信息，请手动登录原账号', '重新登录')
        return
      }
      const done: number[] = []
      const outcome = await this.loginClusters(
        sites,
        {
          username: old.username,
          password: old.password,
          pubKey: old.pubKey,
          securityId: old.brokerId,
          securityName: old.brokerName,
        },
        done,
      ).catch(async (error) => {
        await this.dropClusters(done)
        throw error
      })
      if (!outcome.ok) {
        uiHooks.showResetDialog('回连失败', outcome.errorMsg || '回连旧账号失败，请手动登录原账号', '重新登录')
        return
      }
      await this.afterAccountLogin(old.username, old.brokerId, sites)
      uiHooks.showSuccess('已自动回连到原账号')
    } catch (error) {
      uiHooks.showResetDialog('回连失败', errorText(error) || '回连旧账号异常，请手动登录原账号', '重新登录')
    }
  }
}

export const sessionController = new SessionController()
