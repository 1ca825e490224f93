// A small stand-in for the trading servers behind the fake native side:
// answers per command code, held answers for interleaving tests, and the
// record of what was sent.
import { createPinia, setActivePinia } from 'pinia'
import { createApp } from 'vue'
import { linkClient } from '../../src/core/linkClient'
import { forgetStores, storeResetPlugin } from '../../src/core/storeReset'
import { installFakeNative, type FakeNative } from '../core/fakeNative'
import { connectable } from '../core/linkTestSupport'

export type Answer = (data: Record<string, unknown>, cluster: number) => unknown

export interface Held {
  cmd: string
  data: Record<string, unknown>
  resolve(value: unknown): void
  reject(error: unknown): void
}

export class TradeServer {
  answers: Record<string, Answer> = {}
  /** Commands whose next requests wait until released. */
  holding = new Set<string>()
  held: Held[] = []

  constructor(readonly fake: FakeNative) {
    fake.handlers.ws_request = ({ cmd, data, cluster }) => {
      const c = cmd as string
      const d = (data ?? {}) as Record<string, unknown>
      if (this.holding.has(c)) {
        return new Promise((resolve, reject) => this.held.push({ cmd: c, data: d, resolve, reject }))
      }
      const answer = this.answers[c]
      if (!answer) throw `no answer for ${c}`
      return answer(d, cluster as number)
    }
  }

  /** The requests sent, as [cmd, data, cluster]. */
  sent(cmd?: string): [string, Record<string, unknown>, number][] {
    return this.fake
      .callsOf('ws_request')
      .filter((a) => cmd === undefined || a.cmd === cmd)
      .map((a) => [a.cmd as string, a.data as Record<string, unknown>, a.cluster as number])
  }

  cmds(): string[] {
    return this.sent().map(([cmd]) => cmd)
  }

  /** The subscription requests as [code, subType]. */
  subscriptions(): [string, number][] {
    return this.sent('07').map(([, d]) => [(d.stocks as string[])[0]!, d.subType as number])
  }

  take(cmd: string): Held {
    const index = this.held.findIndex((h) => h.cmd === cmd)
    if (index < 0) throw new Error(`nothing held for ${cmd}`)
    return this.held.splice(index, 1)[0]!
  }
}

/** Fake native side, fresh stores with the reset plug-in, and a server with plain answers. */
export async function setUpTrading(clusters: number[] = [1]): Promise<{ fake: FakeNative; server: TradeServer }> {
  const fake = installFakeNative()
  connectable(fake)
  forgetStores()
  const pinia = createPinia()
  pinia.use(storeResetPlugin)
  createApp({}).use(pinia)
  setActivePinia(pinia)
  const server = new TradeServer(fake)
  for (const cluster of clusters) await linkClient.connect(`ws://sim/${cluster}`, cluster)
  fake.calls = []
  return { fake, server }
}

export async function tearDownTrading(): Promise<void> {
  await linkClient.disconnectAll().catch(() => {})
}

export function l1Of(code: string, market: number, prices: { bid: number; ask: number; last: number }) {
  return {
    code,
    market,
    name: code,
    last: prices.last,
    preClose: prices.last,
    riseFallRange: 0,
    riseFallPer: 0,
    upper: prices.last * 1.1,
    lower: prices.last * 0.9,
    buyData: [{ buy: prices.bid, buyQty: 10 }],
    sellData: [{ sell: prices.ask, sellQty: 20 }],
  }
}
