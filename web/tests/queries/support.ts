// The trade cache's record query as the native side answers it: the stored
// records of one context and section, filtered by keyword, channel, status
// and options, sorted by a time field.
import type { FakeNative } from '../core/fakeNative'
import type { FakeTradeStore } from '../core/fakeTradeStore'
import { answerPage } from '../core/rowsAnswer'

type Rec = Record<string, unknown>

export const context = (cluster: number, account = `u_${cluster}`) => ({
  cluster,
  security: '模拟证券',
  account,
  tradeDate: '20250102',
})

function keywordHit(data: Rec, keyword: string): boolean {
  const wanted = keyword.toLowerCase()
  return ['stockCode', 'stockName', 'securityCode', 'securityName', 'code', 'name', 'xid'].some((field) => {
    const value = data[field]
    const text = typeof value === 'string' ? value : Number.isInteger(value) ? String(value) : null
    return text !== null && text.toLowerCase().includes(wanted)
  })
}

const empty = (v: unknown) => v === null || v === undefined || v === ''

export function answerQueries(fake: FakeNative, store: FakeTradeStore): void {
  fake.handlers.trade_query_records = (a) => {
    const prefix = `${a.security}|${a.account}|${a.tradeDate}|${a.section}|`
    let kept = [...store.records].filter(([k]) => k.startsWith(prefix))
    kept = kept.filter(([, data]) => {
      if (typeof a.keyword === 'string' && a.keyword !== '' && !keywordHit(data, a.keyword)) return false
      if (!empty(a.channel) && data.channel !== a.channel) return false
      for (const field of ['status', 'businessType'] as const) {
        const list = a[field] as unknown[] | null | undefined
        if (Array.isArray(list) && list.length > 0 && !list.includes(data[field])) return false
      }
      if (a.options && typeof a.options === 'object') {
        for (const [key, value] of Object.entries(a.options as Rec)) {
          if (!empty(value) && data[key] !== value) return false
        }
      }
      return true
    })
    if (a.sortField) {
      const field = a.sortField as string
      const dir = a.sortDirection === 'asc' ? 1 : -1
      kept.sort(([, x], [, y]) => ((Number(x[field]) || 0) - (Number(y[field]) || 0)) * dir)
    }
    const size = (a.pageSize as number) ?? 5000
    const page = (a.page as number) ?? 1
    const records = kept.slice((page - 1) * size, page * size).map(([k, data]) => ({ id: k.slice(prefix.length), data }))
    return answerPage(a, records, kept.length, page, size)
  }
}

/** Stores records directly, as earlier pushes would have. */
export function stored(store: FakeTradeStore, cluster: number, section: string, records: Rec[]): void {
  const c = context(cluster)
  for (const r of records) store.records.set(`${c.security}|${c.account}|${c.tradeDate}|${section}|${String(r.id)}`, { ...r })
}

export const order = (id: number | string, fields: Rec = {}): Rec => ({
  id,
  code: '600000',
  name: '浦发银行',
  market: 1,
  side: 1,
  status: 4,
  channel: 1,
  businessType: 1,
  briefStatus: 0,
  entrustTime: 1700000000,
  xid: `X${id}`,
  ...fields,
})

export const deal = (id: number | string, fields: Rec = {}): Rec => ({
  id,
  code: '600000',
  name: '浦发银行',
  market: 1,
  side: 1,
  status: 1,
  channel: 1,
  dealTime: 1700000000,
  dealMoney: 123400,
  xid: `X${id}`,
  ...fields,
})
