// `linkClient`: the page's one object for the trading servers. It sends
// commands per cluster, keeps the page's view of which clusters are connected,
// receives pushes and fans them out to named subscribers.
import { markScriptRun, timed } from './automationProbe'
import { errorText, listen, type UnlistenFn } from './bridge'
import { FLUSH_FAILED, reportFailures } from './failureReport'
import { logDisconnect, logHeartbeat, logRequest } from './logs'
import { wsConnect, wsDisconnect, wsDisconnectAll, wsRequest } from './native'
import { pageBus, type BusHandler } from './pageBus'
import { CommandCode } from './protocol'
import { mergedCommands, PushMerger } from './pushMerge'
import {
  PushReceiver,
  type FeedAccess,
  type PushReceiverOptions,
  type PushTap,
  type WorkerLike,
} from './pushReceiver'
import { tradeCache as defaultTradeCache, type TradeCache } from './tradeCache'

export const CONNECT_TIMEOUT_MS = 10_000
export const HEARTBEAT_TIMEOUT_MS = 25_000
export const PUSH_ERROR_DELAY_MS = 300
export const WEBSOCKET_NOTICE = 'websocket'
export const HEARTBEAT_LOST_REASON = '请检查网络连接是否正常'
export const FLUSH_TOO_SLOW = '写入交易推送超时'

export type ConnectResult = { success: true } | { error: true; type: 'timeout' | 'failed' }

export interface ClusterResult<T = unknown> {
  cluster: number
  result: T | null
  error?: string
}

export interface DisconnectNotice {
  cluster: number | null
  reason: string
}

interface PushEvent {
  cluster: number
  cmd: string
  data: unknown
}
interface PushErrorEvent {
  cluster: number
  cmd: string
  errorMsg: unknown
}
interface DisconnectedEvent {
  cluster: number
  reason: string
  generation?: number | null
}
interface HeartbeatEvent {
  cluster: number
  kind: string
}

export interface LinkClientOptions {
  cache?: TradeCache
  createWorker?: () => WorkerLike | null
  /** The program's feed of link events for the push worker; null: none (page events only). */
  feed?: FeedAccess | null
  makeChannel?: PushReceiverOptions['makeChannel']
  nextFrame?: (fn: () => void) => () => void
  /** Runs a callback in a task of its own (the push worker's messages are taken one a task). */
  nextTask?: (fn: () => void) => () => void
}

/** The text of any failure value, "未知错误" when it has none. */
export function failureText(reason: unknown): string {
  let text: string
  if (typeof reason === 'string') text = reason
  else if (reason && typeof reason === 'object' && 'message' in reason && (reason as Error).message)
    text = String((reason as Error).message)
  else text = reason === undefined || reason === null ? '' : errorText(reason)
  return text === '' ? '未知错误' : text
}

export type StoredSequences = Record<number, { orderSeq: number; dealSeq: number }>

/** A sequence sync's request: everything of the cluster above its stored numbers. */
export function sequenceSyncData(stored: StoredSequences, cluster: number | undefined) {
  return {
    orderSeq: (cluster !== undefined && stored[cluster]?.orderSeq) || 0,
    dealSeq: (cluster !== undefined && stored[cluster]?.dealSeq) || 0,
  }
}

function isTimeoutText(reason: unknown): boolean {
  const text = typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : ''
  return text.includes('请求超时') || text.includes('timeout') || text.includes('超时')
}

export class LinkClient {
  private connected = new Map<number, true>()
  private generations = new Map<number, number>()
  /** The latest connect of each cluster, so a late handshake knows whether it is still wanted. */
  private connectAttempts = new Map<number, number>()
  private heartbeatTimers = new Map<number, ReturnType<typeof setTimeout>>()
  private subscriptions = new Map<string, Map<string, BusHandler>>()
  private pushErrorTimers = new Map<string, ReturnType<typeof setTimeout>>()
  private disconnectNotified = false
  private switching = false
  private receiver: PushReceiver | null = null
  private merger: PushMerger | null = null
  private listeners: Promise<UnlistenFn[]> | null = null
  readonly cache: TradeCache

  constructor(private readonly options: LinkClientOptions = {}) {
    this.cache = options.cache ?? defaultTradeCache
  }

  // ---- state -----------------------------------------------------------------

  getConnectedClusters(): number[] {
    return [...this.connected.keys()]
  }

  getActiveCluster(): number | null {
    return this.getConnectedClusters()[0] ?? null
  }

  getConnectionStatus(cluster?: number): boolean {
    return cluster === undefined ? this.connected.size > 0 : this.connected.has(cluster)
  }

  /** Where a command for a market goes: the only cluster, else the market's own. */
  getTargetCluster(market: number): number | null {
    const clusters = this.getConnectedClusters()
    if (clusters.length === 0) return null
    if (clusters.length === 1) return clusters[0]!
    return Number(market)
  }

  get accountSwitching(): boolean {
    return this.switching
  }

  setAccountSwitching(on: boolean): void {
    this.switching = on
  }

  get pushReceiver(): PushReceiver | null {
    return this.receiver
  }

  private pushTap: PushTap | null = null

  /** Benchmarks: every unmerged push as it comes in, in this run and the next ones. */
  tapPushes(tap: PushTap | null): void {
    this.pushTap = tap
    this.receiver?.setTap(tap)
  }

  // ---- requests --------------------------------------------------------------

  async request<T = unknown>(cmd: string, data: unknown = {}, cluster?: number | null): Promise<T> {
    let target = cluster ?? null
    if (target === null) {
      target = this.getActiveCluster()
      if (target === null) {
        this.disconnectNotified = false
        this.noticeDisconnect({ cluster: null, reason: '连接断开' })
        throw '连接断开'
      }
    }
    if (!this.connected.has(target)) throw `中心 ${target} 未连接`
    void logRequest({ cmd, data, cluster: target })
    return wsRequest<T>(cmd, data, target)
  }

  async requestAll<T = unknown>(cmd: string, data: unknown = {}): Promise<ClusterResult<T>[]> {
    const clusters = this.getConnectedClusters()
    if (clusters.length === 0) {
      this.disconnectNotified = false
      this.noticeDisconnect({ cluster: null, reason: 'WebSocket 未连接' })
      throw 'WebSocket 未连接'
    }
    return Promise.all(
      clusters.map(async (cluster): Promise<ClusterResult<T>> => {
        try {
          return { cluster, result: await this.request<T>(cmd, data, cluster) }
        } catch (error) {
          return { cluster, result: null, error: failureText(error) }
        }
      }),
    )
  }

  // ---- subscribers -------------------------------------------------------------

  on(cmd: string, name: string, handler: BusHandler): void {
    this.off(cmd, name)
    let names = this.subscriptions.get(cmd)
    if (!names) {
      names = new Map()
      this.subscriptions.set(cmd, names)
    }
    names.set(name, handler)
    pageBus.on(name, handler)
  }

  off(cmd: string, name: string): void {
    const names = this.subscriptions.get(cmd)
    const handler = names?.get(name)
    if (!names || !handler) return
    names.delete(name)
    pageBus.off(name, handler)
  }

  notify(cmd: string, value: unknown): void {
    const names = this.subscriptions.get(cmd)
    if (!names) return
    for (const name of [...names.keys()]) timed(`subscriber ${name}`, () => pageBus.emit(name, value))
  }

  private clearSubscriptions(): void {
    for (const names of this.subscriptions.values()) {
      for (const [name, handler] of names) pageBus.off(name, handler)
    }
    this.subscriptions.clear()
  }

  private noticeDisconnect(notice: DisconnectNotice): void {
    if (this.disconnectNotified) return
    this.disconnectNotified = true
    this.notify(WEBSOCKET_NOTICE, notice)
  }

  // ---- connections ---------------------------------------------------------------

  async connect(url: string, cluster: number): Promise<ConnectResult> {
    if (!cluster) return { error: true, type: 'failed' }
    if (this.connected.has(cluster)) {
      try {
        await this.disconnect(cluster)
      } catch (error) {
        console.error('[link] disconnect before connect:', error)
      }
    }
    this.disconnectNotified = false
    if (!this.listeners) this.startPushHandling()
    const attempt = (this.connectAttempts.get(cluster) ?? 0) + 1
    this.connectAttempts.set(cluster, attempt)
    let timer: ReturnType<typeof setTimeout> | undefined
    let gaveUp = false
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        gaveUp = true
        reject('请求超时')
      }, CONNECT_TIMEOUT_MS)
    })
    const connecting = wsConnect(url, cluster)
    try {
      const generation = await Promise.race([connecting, timeout])
      this.connected.set(cluster, true)
      this.generations.set(cluster, Number(generation))
      this.armHeartbeat(cluster)
      return { success: true }
    } catch (error) {
      this.connected.delete(cluster)
      this.generations.delete(cluster)
      if (gaveUp) await this.abandonConnect(cluster, attempt, connecting)
      return { error: true, type: isTimeoutText(error) ? 'timeout' : 'failed' }
    } finally {
      clearTimeout(timer)
    }
  }

  /**
   * A connect the page gave up on is abandoned natively too, and a handshake
   * that still completes is closed: no connection lives that nobody counts.
   */
  private async abandonConnect(cluster: number, attempt: number, connecting: Promise<unknown>): Promise<void> {
    const close = async () => {
      try {
        await wsDisconnect(cluster)
      } catch {
        // nothing open
      }
    }
    await close()
    connecting.then(
      () => {
        if (this.connectAttempts.get(cluster) === attempt) void close()
      },
      () => {},
    )
  }

  /** Writes the pending pushes, closes the cluster's connection and forgets it. */
  async disconnect(cluster: number): Promise<void> {
    const failure = await this.flushPending()
    try {
      await wsDisconnect(cluster)
    } catch {
      // already closed on the native side
    }
    await this.takeDisconnected(cluster, '', true)
    if (failure !== null) throw failure
  }

  async disconnectAll(): Promise<void> {
    const failure = await this.flushPending()
    try {
      await wsDisconnectAll()
    } catch {
      // nothing open
    }
    for (const cluster of this.getConnectedClusters()) await this.takeDisconnected(cluster, '', true)
    if (failure !== null) throw failure
  }

  /**
   * Settles once the records pushed to the lists so far are in the trade
   * cache; null when they are already, so that a list reads at once.
   */
  deliveredWritten(): Promise<void> | null {
    return this.receiver?.deliveredWritten() ?? null
  }

  /**
   * Writes what the push receiver holds, waiting at most `limitMs` when given
   * (the write goes on after that). A storage failure is handed back but
   * never stops a disconnect: the sequence numbers did not advance past the
   * unwritten records, so the next login's sequence sync asks for them again.
   */
  async flushPending(limitMs?: number): Promise<string | null> {
    if (!this.receiver) return null
    const flushed = this.receiver.flushToStorage().then(
      () => null,
      (error: unknown) => errorText(error),
    )
    if (limitMs === undefined) return flushed
    let timer: ReturnType<typeof setTimeout> | undefined
    const late = new Promise<string>((resolve) => {
      timer = setTimeout(() => resolve(FLUSH_TOO_SLOW), limitMs)
    })
    try {
      return await Promise.race([flushed, late])
    } finally {
      clearTimeout(timer)
    }
  }

  /** The page's side of a lost or closed cluster; the native connection is not touched. */
  async takeDisconnected(cluster: number, reason: string, askedByPage: boolean): Promise<void> {
    if (!this.connected.has(cluster)) return
    this.connected.delete(cluster)
    this.generations.delete(cluster)
    this.stopHeartbeat(cluster)
    this.noticeDisconnect({ cluster, reason })
    if (this.connected.size === 0) {
      // Detach first so that a new connect meanwhile starts afresh.
      const receiver = this.receiver
      const listeners = this.listeners
      this.receiver = null
      this.listeners = null
      this.merger?.reset()
      this.merger = null
      this.clearPushErrorTimers()
      this.clearSubscriptions()
      if (receiver && !askedByPage) {
        try {
          await receiver.flushToStorage()
        } catch (error) {
          reportFailures(FLUSH_FAILED, [failureText(error)])
        }
      }
      receiver?.reset()
      if (listeners) {
        for (const unlisten of await listeners.catch(() => [] as UnlistenFn[])) unlisten()
      }
    }
    void logDisconnect({ reason: reason || `中心 ${cluster} 连接断开` })
  }

  // ---- heartbeat -------------------------------------------------------------

  private armHeartbeat(cluster: number): void {
    this.stopHeartbeat(cluster)
    this.heartbeatTimers.set(
      cluster,
      setTimeout(() => {
        this.heartbeatTimers.delete(cluster)
        void this.takeDisconnected(cluster, HEARTBEAT_LOST_REASON, false)
      }, HEARTBEAT_TIMEOUT_MS),
    )
  }

  private stopHeartbeat(cluster: number): void {
    const timer = this.heartbeatTimers.get(cluster)
    if (timer !== undefined) clearTimeout(timer)
    this.heartbeatTimers.delete(cluster)
  }

  // ---- pushes --------------------------------------------------------------------

  private startPushHandling(): void {
    this.generations.clear()
    for (const cluster of [...this.heartbeatTimers.keys()]) this.stopHeartbeat(cluster)
    this.clearSubscriptions()
    this.merger = new PushMerger((cmd, value) => this.notify(cmd, value))
    const handlers: [string, (payload: never) => void][] = [
      [
        'ws_push',
        (p: PushEvent) => {
          markScriptRun('bridge events')
          this.onPush(p)
        },
      ],
      ['ws_push_error', (p: PushErrorEvent) => this.onPushError(p)],
      ['ws_disconnected', (p: DisconnectedEvent) => this.onDisconnected(p)],
      ['ws_heartbeat', (p: HeartbeatEvent) => this.onHeartbeat(p)],
    ]
    const byName = new Map(handlers)
    const receiver = new PushReceiver({
      cache: this.cache,
      createWorker: this.options.createWorker,
      feed: this.options.feed,
      makeChannel: this.options.makeChannel,
      nextFrame: this.options.nextFrame,
      nextTask: this.options.nextTask,
      onWorkerLost: () => void this.askAgainAfterWorkerLoss(),
      onLinkEvents: (events) => {
        // the receiver is this run's only while it is the client's
        if (this.receiver !== receiver) return
        for (const [name, payload] of events) byName.get(name)?.(payload as never)
      },
    })
    this.receiver = receiver
    if (this.pushTap) receiver.setTap(this.pushTap)
    this.listeners = Promise.all(
      handlers.map(([name, handler]) =>
        listen(name, (event) => handler(event.payload as never)).catch((error) => {
          console.error(`[link] cannot listen to ${name}:`, error)
          return () => {}
        }),
      ),
    )
    // Page events stay the way in while the feed opens, and when it fails.
    void receiver.openFeed(
      handlers.map(([name]) => name),
      mergedCommands(),
      (cmd, items) => this.notify(cmd, items),
    )
  }

  /**
   * The push worker failed with records in hand: the servers send again
   * everything above the stored numbers, which the failure left where they were.
   */
  private async askAgainAfterWorkerLoss(): Promise<void> {
    try {
      const stored = await this.cache.readSequences()
      await Promise.all(
        this.getConnectedClusters().map((cluster) =>
          this.request(CommandCode.SYNC_SEQ, sequenceSyncData(stored, cluster), cluster).catch((error) =>
            console.error(`[link] sequence sync of cluster ${cluster} after the push worker failed:`, failureText(error)),
          ),
        ),
      )
    } catch (error) {
      console.error('[link] cannot read the stored sequence numbers:', failureText(error))
    }
  }

  private onPush(event: PushEvent): void {
    if (!event || typeof event.cmd !== 'string') return
    const cluster = event.cluster ?? null
    if (this.merger?.handles(event.cmd)) {
      this.merger.push(event.cmd, event.data, cluster)
      return
    }
    const base = event.data && typeof event.data === 'object' && !Array.isArray(event.data) ? event.data : {}
    const item = { ...(base as Record<string, unknown>), _cluster: cluster }
    this.receiver?.route(event.cmd, item, (cmd, items) => this.notify(cmd, items))
  }

  private onPushError(event: PushErrorEvent): void {
    if (!event) return
    const text = failureText(event.errorMsg)
    const key = `${event.cluster}:${event.cmd}`
    const suppressed = this.switching
    const old = this.pushErrorTimers.get(key)
    if (old !== undefined) clearTimeout(old)
    this.pushErrorTimers.set(
      key,
      setTimeout(() => {
        this.pushErrorTimers.delete(key)
        if (!suppressed) pageBus.emit('ws-push-error', text)
      }, PUSH_ERROR_DELAY_MS),
    )
  }

  private clearPushErrorTimers(): void {
    for (const timer of this.pushErrorTimers.values()) clearTimeout(timer)
    this.pushErrorTimers.clear()
  }

  private onDisconnected(event: DisconnectedEvent): void {
    if (!event) return
    const known = this.generations.get(event.cluster)
    const generation = event.generation
    if (generation !== undefined && generation !== null && known !== undefined && Number(generation) !== known) return
    void this.takeDisconnected(event.cluster, event.reason, false)
  }

  private onHeartbeat(event: HeartbeatEvent): void {
    if (!event) return
    void logHeartbeat({ cluster: event.cluster, kind: event.kind })
    if (this.connected.has(event.cluster)) this.armHeartbeat(event.cluster)
  }
}

export const linkClient = new LinkClient()
