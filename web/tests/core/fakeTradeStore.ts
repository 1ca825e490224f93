// The native trade cache as the page sees it, kept in memory: records merged
// field by field, sequences that only grow, and switchable write failures.
import type { FakeNative } from './fakeNative'
import { answerPage } from './rowsAnswer'

type Rec = Record<string, unknown>

export class FakeTradeStore {
  records = new Map<string, Rec>()
  sequences = new Map<string, { order_seq: number; deal_seq: number }>()
  writes: string[] = []
  failWrites: string | null = null
  /** When set, merge calls wait for this promise before answering. */
  gate: Promise<void> | null = null

  constructor(fake: FakeNative) {
    fake.handlers.trade_merge_records = async (a) => {
      if (this.gate) await this.gate
      if (this.failWrites) throw this.failWrites
      const list = a.records as [string, Rec][]
      this.writes.push(`merge ${a.section} ${a.account} ${list.map(([id]) => id).join(',')}`)
      for (const [id, patch] of list) {
        const key = `${a.security}|${a.account}|${a.tradeDate}|${a.section}|${id}`
        this.records.set(key, { ...(this.records.get(key) ?? {}), ...patch })
      }
      return list.length
    }
    fake.handlers.trade_update_sequence = (a) => {
      if (this.failWrites) throw this.failWrites
      const key = `${a.security}|${a.account}|${a.tradeDate}|${a.cluster}`
      const old = this.sequences.get(key) ?? { order_seq: 0, deal_seq: 0 }
      this.writes.push(`seq ${a.account} ${a.orderSeq}/${a.dealSeq}`)
      this.sequences.set(key, {
        order_seq: Math.max(old.order_seq, a.orderSeq as number),
        deal_seq: Math.max(old.deal_seq, a.dealSeq as number),
      })
      return null
    }
    fake.handlers.trade_get_sequence = (a) => {
      const seq = this.sequences.get(`${a.security}|${a.account}|${a.tradeDate}|${a.cluster}`) ?? { order_seq: 0, deal_seq: 0 }
      return { security: a.security, account: a.account, trade_date: a.tradeDate, cluster: a.cluster, ...seq }
    }
    fake.handlers.trade_query_records = (a) => {
      const prefix = `${a.security}|${a.account}|${a.tradeDate}|${a.section}|`
      const all = [...this.records].filter(([k]) => k.startsWith(prefix))
      const size = a.pageSize as number
      const page = all.slice(((a.page as number) - 1) * size, (a.page as number) * size)
      // copies, as every answer of the bridge is
      const records = page.map(([k, data]) => ({ id: k.slice(prefix.length), data: structuredClone(data), security: a.security }))
      return answerPage(a, records, all.length, a.page, size)
    }
    fake.handlers.trade_find_record = (a) => {
      const data = this.records.get(`${a.security}|${a.account}|${a.tradeDate}|${a.section}|${a.id}`)
      return data ? { id: a.id, data: JSON.stringify(data) } : null
    }
    fake.handlers.trade_cleanup_expired = () => 0
  }

  record(account: string, section: string, id: string): Rec | undefined {
    for (const [k, v] of this.records) if (k.includes(`|${account}|`) && k.endsWith(`|${section}|${id}`)) return v
    return undefined
  }
}
