// What the main window's frame does for the logged-in session: the loads
// after login and after an account switch, and its answers to a lost
// connection, the idle time-out and push errors.
import type { UnlistenFn } from '../../core/bridge'
import { failureText, linkClient, WEBSOCKET_NOTICE, type DisconnectNotice, type LinkClient } from '../../core/linkClient'
import { pageBus, type PageBus } from '../../core/pageBus'
import { emitPageEvent, listenPageEvent, PageEvent } from '../../core/pageEvents'
import { ACCOUNT_SWITCHED, sessionController } from '../../core/session'
import { resetStores } from '../../core/storeReset'
import { useAppStore } from '../../stores/app'
import { useFundStore } from '../../stores/fund'
import { usePositionStore } from '../../stores/position'
import { useQuoteIndexStore } from '../../stores/quoteIndex'

export const DISCONNECT_NAME = 'disconnect'
export const PUSH_ERROR = 'ws-push-error'
/**
 * Stores kept at an account switch. "user" already holds the account just
 * logged in, so it is kept too (resetting it would blank the title bar).
 */
export const KEPT_ON_SWITCH = ['setting', 'columns', 'theme', 'update', 'app', 'tagsView', 'user']

export interface FrameUi {
  showError(text: string): void
  closeDialogs(): void
  /** A dialog with one "确定" button, no close button and no icon; resolves when it is pressed. */
  alertOnce(title: string, text: string): Promise<void>
}

export interface FrameDeps {
  link: LinkClient
  bus: PageBus
  ui: FrameUi
  listen: (name: typeof PageEvent.NotOperTimeout, handler: () => void) => Promise<UnlistenFn>
  emitResetLogin: () => Promise<void>
  syncSequences: () => Promise<unknown>
  resetStores: (except: string[]) => void
  /** Called when the screen cache must be rebuilt (account switch). */
  onSwitched: () => void
}

function defaultDeps(ui: FrameUi, onSwitched: () => void): FrameDeps {
  return {
    link: linkClient,
    bus: pageBus,
    ui,
    listen: (name, handler) => listenPageEvent(name, handler),
    emitResetLogin: () => emitPageEvent(PageEvent.ResetLogin),
    syncSequences: () => sessionController.syncSequences(),
    resetStores,
    onSwitched,
  }
}

/** The error texts of a sequence sync reply of two clusters. */
function syncErrors(reply: unknown): string[] {
  if (!Array.isArray(reply)) return []
  return reply.flatMap((r) => (r && typeof r === 'object' && 'error' in r && r.error ? [String(r.error)] : []))
}

export class FrameSession {
  idle = false
  private unlisteners: UnlistenFn[] = []
  private mounted = false
  private readonly deps: FrameDeps

  constructor(ui: FrameUi, onSwitched: () => void, deps: Partial<FrameDeps> = {}) {
    this.deps = { ...defaultDeps(ui, onSwitched), ...deps }
  }

  private readonly onPushError = (text: unknown) => this.deps.ui.showError(failureText(text))
  private readonly onAccountSwitched = () => void this.accountSwitched()
  private readonly onDisconnect = (notice: unknown) => void this.connectionLost(notice as DisconnectNotice)

  async mount(): Promise<void> {
    this.mounted = true
    const { bus } = this.deps
    bus.on(ACCOUNT_SWITCHED, this.onAccountSwitched)
    bus.on(PUSH_ERROR, this.onPushError)
    this.subscribeDisconnect()
    try {
      const off = await this.deps.listen(PageEvent.NotOperTimeout, () => void this.idleTimeout())
      if (this.mounted) this.unlisteners.push(off)
      else off()
    } catch (error) {
      console.error('[frame] cannot listen to not-oper-timeout:', failureText(error))
    }
    await this.loadAfterLogin()
  }

  unmount(): void {
    this.mounted = false
    const { bus } = this.deps
    bus.off(ACCOUNT_SWITCHED, this.onAccountSwitched)
    bus.off(PUSH_ERROR, this.onPushError)
    this.unsubscribeDisconnect()
    for (const off of this.unlisteners.splice(0)) off()
  }

  subscribeDisconnect(): void {
    this.deps.link.on(WEBSOCKET_NOTICE, DISCONNECT_NAME, this.onDisconnect)
  }

  /** Log-out: the clusters are closed on purpose, so no "连接断开" dialog may follow. */
  unsubscribeDisconnect(): void {
    this.deps.link.off(WEBSOCKET_NOTICE, DISCONNECT_NAME)
  }

  private async loadAfterLogin(): Promise<void> {
    const fund = useFundStore()
    const position = usePositionStore()
    fund.listenerFundUpdate()
    position.listenerPositionUpdate()
    await Promise.all([fund.flushFund(), position.flushPositions(), useQuoteIndexStore().subscribeIndex()]).catch(
      (error) => this.deps.ui.showError(failureText(error)),
    )
    await this.syncSequences()
  }

  private async syncSequences(): Promise<void> {
    try {
      for (const text of syncErrors(await this.deps.syncSequences())) this.deps.ui.showError(text)
    } catch (error) {
      this.deps.ui.showError(failureText(error))
    }
  }

  async accountSwitched(): Promise<void> {
    const fund = useFundStore()
    const position = usePositionStore()
    fund.resetPushState()
    position.resetPushState()
    this.deps.resetStores(KEPT_ON_SWITCH)
    this.deps.onSwitched()
    const index = useQuoteIndexStore().subscribeIndex()
    fund.listenerFundUpdate()
    position.listenerPositionUpdate()
    this.subscribeDisconnect()
    await Promise.all([index, fund.flushFund(), position.flushPositions()]).catch((error) =>
      this.deps.ui.showError(failureText(error)),
    )
    await this.syncSequences()
  }

  async connectionLost(notice: DisconnectNotice | null | undefined): Promise<void> {
    if (useAppStore().accountSwitching || this.idle || !notice?.reason) return
    this.deps.ui.closeDialogs()
    await this.deps.link.disconnectAll().catch(() => {})
    await this.deps.ui.alertOnce('连接断开', notice.reason)
    await this.deps.emitResetLogin()
  }

  async idleTimeout(): Promise<void> {
    this.idle = true
    await this.deps.link.disconnectAll().catch(() => {})
    await this.deps.ui.alertOnce('请重新登录', '长时间未操作')
    await this.deps.emitResetLogin()
  }
}
