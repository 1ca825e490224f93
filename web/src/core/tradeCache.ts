// The trade contexts of the logged-in clusters and the page's reads of the
// native trade-record cache. Every cached order, deal and sequence is keyed by
// its cluster's context (broker name, account, trade date).
import {
  tradeCleanupExpired,
  tradeClearCache,
  tradeFindRecord,
  tradeGetSequence,
  tradeQueryRows,
  type TradeKey,
  type TradeQueryArgs,
  type TradeRecord,
  type TradeRowsPage,
  type TradeSection,
} from './native'
import { probeMark } from './automationProbe'

export interface TradeContext {
  cluster: number
  security: string
  account: string
  tradeDate: string
}

export const TRADE_CONTEXT_INCOMPLETE = '交易上下文必须包含 cluster、security、account 和 tradeDate'

// A list's first read is small, so that its first rows show at once; the
// rest comes in pages asked for side by side. The native cache keeps the
// list's order between them, so a page costs its own records, and the page
// takes one over while the next are written and carried. Pages of 12,500 bring
// the first in sooner than larger ones, without the cost of many small ones.
const FIRST_PAGE_SIZE = 1_000
const QUERY_PAGE_SIZE = 12_500
const PARALLEL_READS = 8

export type RecordQueryOptions = Pick<
  TradeQueryArgs,
  'keyword' | 'channel' | 'status' | 'businessType' | 'options' | 'sortField'
> & { sort?: string | null }

export type CachedRecord = Record<string, unknown> & { id: string; _account: string; _cluster: number }

// What a cached record is given beyond its stored members, in this order.
const RECORD_MEMBERS = ['id', '_account', '_cluster'] as const

/** What the page reads of a stored record. */
type StoredRecord = Pick<TradeRecord, 'id' | 'data'>

/**
 * A page in rows back to records: each record's values under its list of
 * names, in that order, as parsing the record's own JSON gives them. The rows
 * follow one another in one flat list: shape, id, then the shape's values, or
 * -1, id and data that is not an object.
 */
export function recordsOfRows(page: TradeRowsPage | null | undefined): StoredRecord[]
export function recordsOfRows<R>(
  page: TradeRowsPage | null | undefined,
  make: (id: string, data: unknown) => R,
  reserved?: readonly string[],
): R[]
/**
 * `reserved` names members `make` will give each record beyond its shape's:
 * a record then starts with room for them, in that order after the shape's.
 */
export function recordsOfRows<R>(
  page: TradeRowsPage | null | undefined,
  make: (id: string, data: unknown) => R = (id, data) => ({ id, data }) as R,
  reserved: readonly string[] = [],
): R[] {
  const rows = Array.isArray(page?.rows) ? page.rows : []
  const keys = Array.isArray(page?.keys) ? page.keys : []
  const builders = keys.map((names) => (Array.isArray(names) ? shapeBuilder(names, reserved) : null))
  const out: R[] = []
  let at = 0
  while (at < rows.length) {
    const shape = rows[at] as number
    const id = rows[at + 1] as string
    if (shape === -1) {
      if (at + 3 > rows.length) throw new Error('记录分页数据不完整')
      out.push(make(id, rows[at + 2]))
      at += 3
      continue
    }
    const names = keys[shape]
    const build = builders[shape]
    // A page that does not read back whole is refused, not half taken.
    if (!Array.isArray(names) || !build || at + 2 + names.length > rows.length) throw new Error('记录分页数据不完整')
    out.push(make(id, build(rows, at + 2)))
    at += 2 + names.length
  }
  return out
}

type ShapeBuilder = (rows: unknown[], from: number) => Record<string, unknown>

// One builder per list of names, made once: a long list's pages share a few.
const builtShapes = new Map<string, ShapeBuilder>()
const BUILT_SHAPES_KEPT = 256

// A record of a shape is made by one object literal naming its members, so
// that it is one object holding every member itself, made in one step: no
// copying of a template, no storage grown aside as members are added. That
// halves making a page's records and what the collector then has to walk
// over a long list. A shape naming __proto__ (which a literal would take as
// the prototype), or a page that may not compile code, gets records built
// member by member instead.
function shapeBuilder(names: unknown[], reserved: readonly string[]): ShapeBuilder {
  const all = [...names.map(String), ...reserved]
  const key = JSON.stringify(all)
  const known = builtShapes.get(key)
  if (known) return known
  let build: ShapeBuilder | null = null
  if (!all.includes('__proto__')) {
    // Every name goes into the code as a JSON string, which a literal reads as
    // that same name; nothing of a name can be read as code.
    const members = all.map((name, k) => `${JSON.stringify(name)}: ${k < names.length ? `r[f + ${k}]` : 'null'}`)
    try {
      build = new Function('r', 'f', `return { ${members.join(', ')} }`) as ShapeBuilder
    } catch {
      build = null
    }
  }
  build ??= memberwiseBuilder(all, names.length)
  if (builtShapes.size >= BUILT_SHAPES_KEPT) builtShapes.clear()
  builtShapes.set(key, build)
  return build
}

function memberwiseBuilder(all: string[], count: number): ShapeBuilder {
  return (rows, from) => {
    const data: Record<string, unknown> = {}
    for (let k = 0; k < all.length; k += 1)
      Object.defineProperty(data, all[k]!, {
        value: k < count ? rows[from + k] : null,
        writable: true,
        enumerable: true,
        configurable: true,
      })
    return data
  }
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null && value !== ''
}

export function contextKey(context: TradeContext): TradeKey {
  return { security: context.security, account: context.account, tradeDate: context.tradeDate }
}

function nonEmptyList(list: unknown[] | null | undefined): unknown[] | null {
  return Array.isArray(list) && list.length > 0 ? list : null
}

function sortNumber(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : 0
  return Number.isFinite(n) ? n : 0
}

function compareBy(field: string, direction: number): (a: CachedRecord, b: CachedRecord) => number {
  return (a, b) => (sortNumber(a[field]) - sortNumber(b[field])) * direction
}

function inOrder(list: CachedRecord[], compare: (a: CachedRecord, b: CachedRecord) => number): boolean {
  for (let i = 1; i < list.length; i++) if (compare(list[i - 1]!, list[i]!) > 0) return false
  return true
}

export class TradeCache {
  private contexts = new Map<number, TradeContext>()

  /** Replaces every context; all four fields of each must be present. */
  setContexts(list: TradeContext[]): void {
    for (const c of list) {
      if (!c || !present(c.cluster) || !present(c.security) || !present(c.account) || !present(c.tradeDate)) {
        throw TRADE_CONTEXT_INCOMPLETE
      }
    }
    this.contexts = new Map(list.map((c) => [Number(c.cluster), { ...c, cluster: Number(c.cluster) }]))
  }

  clearContexts(): void {
    this.contexts.clear()
  }

  getContext(cluster: number | null | undefined): TradeContext | undefined {
    return cluster === null || cluster === undefined ? undefined : this.contexts.get(Number(cluster))
  }

  getContexts(): TradeContext[] {
    return [...this.contexts.values()]
  }

  private completed(id: string, stored: unknown, context: TradeContext): CachedRecord {
    let data = stored
    if (typeof data === 'string') {
      try {
        data = JSON.parse(data)
      } catch {
        // a plain text record stays as it is
      }
    }
    // Each answer's records are the page's own, fresh objects: completed in
    // place, not copied (a copy per record is most of the work on a long list).
    const row = (data && typeof data === 'object' && !Array.isArray(data) ? data : {}) as CachedRecord
    row.id = id
    row._account = context.account
    row._cluster = context.cluster
    return row
  }

  // Clusters logged in with the same account share one storage key (broker,
  // account, trade date): the key is read once, and each record goes to the
  // cluster of its market, which is where its orders are sent.
  private storageGroups(): { key: TradeKey; contexts: TradeContext[] }[] {
    const groups = new Map<string, { key: TradeKey; contexts: TradeContext[] }>()
    for (const context of this.getContexts()) {
      const key = contextKey(context)
      const name = JSON.stringify([key.security, key.account, key.tradeDate])
      const group = groups.get(name)
      if (group) group.contexts.push(context)
      else groups.set(name, { key, contexts: [context] })
    }
    return [...groups.values()]
  }

  private cachedFrom(record: StoredRecord, contexts: TradeContext[]): CachedRecord {
    return this.cachedOf(record.id, record.data, contexts)
  }

  private cachedOf(id: string, data: unknown, contexts: TradeContext[]): CachedRecord {
    if (contexts.length > 1) {
      const first = this.completed(id, data, contexts[0]!)
      const owner = contexts.find((c) => c.cluster === Number(first.market))
      if (owner) {
        first._account = owner.account
        first._cluster = owner.cluster
      }
      return first
    }
    return this.completed(id, data, contexts[0]!)
  }

  /**
   * Every record of a section over all contexts, filtered by the native cache.
   * With one storage key, `onFirstRows` gets the head of the list as soon as
   * it is read, when the list is longer than that.
   */
  async queryRecords(
    section: TradeSection,
    options: RecordQueryOptions = {},
    onFirstRows?: (rows: CachedRecord[]) => void,
  ): Promise<CachedRecord[]> {
    const groups = this.storageGroups()
    const compare = options.sortField ? compareBy(options.sortField, options.sort === 'asc' ? 1 : -1) : null
    const out: CachedRecord[] = []
    for (const { key, contexts } of groups) {
      const read = (page: number, pageSize: number) =>
        tradeQueryRows({
          ...key,
          section,
          page,
          pageSize,
          keyword: options.keyword || null,
          channel: options.channel ?? null,
          status: nonEmptyList(options.status),
          businessType: nonEmptyList(options.businessType),
          options: options.options ?? null,
          sortField: options.sortField || null,
          sortDirection: options.sort === 'asc' ? 'asc' : 'desc',
        })
      const label = `${section} ${String(options.status ?? '')}`
      probeMark('read start', label)
      const first = await read(1, FIRST_PAGE_SIZE)
      probeMark('first page', label)
      // Each record is made whole as it is read: one object, one pass.
      const make = (id: string, data: unknown) => this.cachedOf(id, data, contexts)
      const head = recordsOfRows(first, make, RECORD_MEMBERS)
      const total = first?.total ?? 0
      if (head.length >= total || head.length === 0) {
        out.push(...head)
        continue
      }
      // The head shows only when it is in the page's own order already.
      if (onFirstRows && groups.length === 1 && (!compare || inOrder(head, compare))) onFirstRows(head)
      // The whole list again from its start, in pages read side by side.
      const pages: CachedRecord[][] = []
      const count = Math.ceil(total / QUERY_PAGE_SIZE)
      let latestTotal = total
      // The kept native orders the pages were cut from (0: none kept).
      const orders = new Set<number>()
      const readPage = async (page: number) => {
        const answer = await read(page, QUERY_PAGE_SIZE)
        probeMark('page answered', `${label} p${page}`)
        latestTotal = Math.max(latestTotal, answer?.total ?? 0)
        orders.add(Number(answer?.order ?? 0))
        const records = recordsOfRows(answer, make, RECORD_MEMBERS)
        probeMark('page made', `${label} p${page}`)
        return records
      }
      const readPages = async (parallel: number) => {
        let next = 1
        const reader = async () => {
          while (next <= count) {
            const page = next++
            pages[page - 1] = await readPage(page)
          }
        }
        await Promise.all(Array.from({ length: Math.min(parallel, count) }, reader))
      }
      // Pages cut from different kept orders straddle a write. Read side by
      // side, a later page may have been cut before it and an earlier one
      // after: the record the write moved across their edge is in neither.
      // Read one after another, a write can only make one come twice. With
      // no order kept natively (a section too big to hold) a write cannot be
      // seen, so the pages are read one after another at once.
      const kept = Number(first?.order ?? 0) !== 0
      await readPages(kept ? PARALLEL_READS : 1)
      if (kept && orders.size > 1) {
        orders.clear()
        orders.add(0)
        pages.length = 0
        await readPages(1)
      }
      probeMark('pages read', label)
      // Records written meanwhile may have made the list longer than the
      // pages read; a list that ends on a full page has no page after it.
      while (pages.at(-1)!.length === QUERY_PAGE_SIZE && pages.length * QUERY_PAGE_SIZE < latestTotal)
        pages.push(await readPage(pages.length + 1))
      // Pages all cut from one kept order are slices of one list no write
      // changed in between: nothing in them comes twice.
      if (orders.size === 1 && !orders.has(0)) {
        // Cut from the head's order too, they begin with the head: its
        // records, shown already, stay the list's (the list then only grows).
        if (orders.has(Number(first?.order ?? 0))) {
          const opening = pages[0]!
          for (let i = 0; i < head.length && opening[i]?.id === head[i]!.id; i++) opening[i] = head[i]!
        }
        for (const records of pages) for (const record of records) out.push(record)
        continue
      }
      // A record written before the first pages were read moves the later
      // ones on by one: it is read twice, and counts once.
      const seen = new Set<string>()
      for (const records of pages) {
        for (const record of records) {
          if (seen.has(record.id)) continue
          seen.add(record.id)
          out.push(record)
        }
      }
    }
    // The native cache sorts each key's records alike; the page's order is
    // the one kept, so a list out of it (several keys) is sorted here.
    // Array.prototype.sort is stable, so ties keep their order.
    if (compare && !inOrder(out, compare)) out.sort(compare)
    probeMark('records joined', `${section} ${String(options.status ?? '')}`)
    return out
  }

  async findRecord(section: TradeSection, id: string | number): Promise<CachedRecord | null> {
    for (const { key, contexts } of this.storageGroups()) {
      const record = await tradeFindRecord(key, section, String(id))
      if (record) return this.cachedFrom(record, contexts)
    }
    return null
  }

  async readSequences(): Promise<Record<number, { orderSeq: number; dealSeq: number }>> {
    const out: Record<number, { orderSeq: number; dealSeq: number }> = {}
    for (const context of this.getContexts()) {
      const seq = await tradeGetSequence(contextKey(context), context.cluster)
      out[context.cluster] = { orderSeq: Number(seq?.order_seq) || 0, dealSeq: Number(seq?.deal_seq) || 0 }
    }
    return out
  }

  cleanup(maxDays: number): Promise<number> {
    return tradeCleanupExpired(Math.trunc(maxDays))
  }

  clear(): Promise<number> {
    return tradeClearCache()
  }
}

export const tradeCache = new TradeCache()
