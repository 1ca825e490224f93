// Big-day benchmark: with N orders in the trade cache (written as the list
// benchmark writes them), the simulator pushes a steady stream of order
// updates (status changes of cached orders and a few new orders) through its
// control interface, for BIGDAY_SECONDS. Measured in the main window, per
// stream: the longest main-thread task of the page's process (its main loop's
// iterations, traced by perf; see mainloop.mjs), the longest gap of a 10 ms
// timer loop in the page and the 95th percentile of its gaps (a gap holds
// idle time and tasks back to back; with no perf it stands in for the longest
// task), each order push's time from its arrival in the page
// until the shown list holds it (at the subscribers with no list on screen),
// and each grid flush (the grid's batch update) with the time until the frame
// after it. Routes take turns in the same program: 当日委托 on 普通交易, no
// live list (#/setting/system), 委托查询. Run through `scripts/bench-push
// [build dir] bigday`; it ends with one line per size, the worst of its lists
// and rates beside the longest task with no list on screen. Before each
// stream of a list it times the engine's own redraw of the list's drawn rows,
// with neither the grid nor the page at work (BIGDAY_FLOOR=0 leaves it out):
// the rows moved down a row and back, as a new order on top moves them, and
// the rows' area painted again with nothing moved; a flush and the frame after
// it are read against it.
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { portIsFree } from '../../e2e/lib/home.js'
import { CONFIG_PORT, demoKeyText, launchWithoutUpdates } from '../../e2e/lib/link.js'
import { switchTo } from '../../e2e/lib/app.js'
import { waitVisible } from '../../e2e/lib/ui.js'
import { waitFor } from '../../e2e/lib/wait.js'
import { checkTrace, taskFigures, traceMainLoops, traceMissing, webProcesses } from './mainloop.mjs'
import { benchOrder, benchScenario, FLUSH_STEPS, gridBeans, shownMarker, tapPushes, stepTimer, wrapRedraw, defineBench, fillCache, loginMain, openRoute, onStop, startSim, stopAll, TRADE_KEY } from './common.mjs'

const SIZES = (process.env.BIGDAY_ROWS || '10000,50000,100000').split(',').map(Number)
const ROUNDS = Number(process.env.BIGDAY_ROUNDS || 2)
const SECONDS = Number(process.env.BIGDAY_SECONDS || 10)
const BREAKDOWN = !!process.env.BIGDAY_BREAKDOWN
const FLOOR = process.env.BIGDAY_FLOOR !== '0'
const RATES = [
  { name: '20 per 500 ms', every: 500, per: 20 },
  { name: '200 per s', every: 100, per: 20 },
].filter((r) => !process.env.BIGDAY_RATES || process.env.BIGDAY_RATES.split(',').includes(String(r.every)))
const ALL_ROUTES = [
  { name: '当日委托', route: '#/trade/regular-transaction', id: 'regular-entrust' },
  { name: 'no list', route: '#/setting/system', id: '' },
  { name: '委托查询', route: '#/account/entrustedquery', id: 'entrust-query' },
]
// BIGDAY_VARIANTS: 当日委托 with parts of the grid's work taken away at run time
// (nosort: the grid's sort model cleared, the rows keep the page's order, newest
// on top; noselectall: no header checkbox, whose state is worked out over every row)
// they take away parts of the grid handed every row: run them with BIGDAY_MODES=grid;
// bycode: sorted by 证券代码, not the arrival order; notcancelled: the status
// filter without 已撤 (the stream's changes take rows out and bring them back);
// the style variants below restyle a list as the stream runs
const VARIANTS = process.env.BIGDAY_VARIANTS?.split(',')
// BIGDAY_VARIANT_LIST: the list the variants run on (当日委托 unless named)
const VARIANT_BASE = ALL_ROUTES.find((r) => r.name === (process.env.BIGDAY_VARIANT_LIST || '当日委托'))
const PICKED = VARIANTS ? VARIANTS.map((v) => ({ ...VARIANT_BASE, name: `${VARIANT_BASE.name} ${v}`, ablate: v })) : ALL_ROUTES.filter((r) => !process.env.BIGDAY_ROUTES || process.env.BIGDAY_ROUTES.split(',').includes(r.name))
// BIGDAY_MODES=windowed,grid: a program of each, one after the other; the
// order lists hold only the rows in view (windowed) unless a driven page asks
// for the grid handed every row (grid); the switch is read when a list is
// made, and the screens are kept alive
const MODES = (process.env.BIGDAY_MODES || 'windowed').split(',')
// why the page's main loop cannot be traced here (then the timer's gaps stand
// in for its tasks), or null
let TRACE_MISSING = null
const ROUTES = PICKED
// Variants that restyle the grid while a stream runs (any list, any mode; the
// windowed-body ones take parts of the drawing of a windowed list's rows away)
const STYLE_VARIANTS = {
  cellcontain: '.grid-view .ag-cell { contain: strict; }',
  rowcontain: '.grid-view .ag-row { contain: layout paint style; }',
  contain: '.grid-view .ag-row { contain: layout paint style; } .grid-view .ag-cell { contain: strict; }',
  rowstrict: '.grid-view .ag-row { contain: strict; }',
  nosticky: '.windowed-body .ag-grid-pinned-left-cells { position: static !important; }',
  fixedheight: '.windowed-body { height: 3000000px !important; }',
  fewcols: '.windowed-body .ag-grid-scrolling-cells > .ag-cell:nth-child(n+8) { display: none !important; }',
  nopseudo: '.windowed-body .ag-row > *::before, .windowed-body .ag-row > *::after { content: none !important; }',
  nobgimage: '.windowed-body .ag-grid-pinned-left-cells { background-image: none !important; }',
  noborder: '.windowed-body .ag-row, .windowed-body .ag-row > * { border: none !important; }',
  noscroller: '.grid-view .ag-grid-viewport { overflow: hidden !important; }',
  nostickyhead: '.grid-view .ag-grid-pinned-top-rows { position: relative !important; }',
  notext: '.windowed-body .ag-cell { color: transparent !important; }',
  nocells: '.windowed-body .ag-cell { visibility: hidden !important; }',
  noclip: '.windowed-body .ag-cell { overflow: visible !important; text-overflow: clip !important; }',
  dejavu: '.grid-view .ag-root-wrapper { font-family: "DejaVu Sans" !important; }',
  hidelist: '.windowed-body { visibility: hidden !important; }',
  norowbg: '.windowed-body .ag-row, .windowed-body .ag-row > *, .windowed-body .ag-grid-pinned-left-cells { background: none !important; }',
  flat: '.windowed-body > .ag-row { display: block !important; } .windowed-body .ag-row > *, .windowed-body .ag-grid-container-wrapper { display: contents !important; }',
}
// one in this many pushes is a new order
const NEW_EVERY = 10
const BASE_TIME = 1_735_779_600

// The probe, once per program: the timer loop, push arrivals, what the shown
// list holds at each frame, and the flushes of each list grid met.
function installProbe(breakdown, marker, tapSource) {
  const tapPushes = new Function(`return (${tapSource})`)()
  const probe = window.__mabrintProbe__
  const later = window.setTimeout.bind(window)
  const frame = window.requestAnimationFrame.bind(window)
  const S = {
    listId: '',
    running: false,
    t0: 0,
    last: performance.now(),
    gapList: [],
    unseen: new Map(),
    lags: [],
    flushes: [],
    calls: [],
    parts: {},
    pushes: 0,
    subscriberItems: 0,
  }
  window.__bigday = S
  const mark = new Function(`return (${marker})`)()(S.unseen, (lag) => S.lags.push(lag))
  tapPushes(probe, (pushes) => {
    if (!S.running) return
    for (const [at, cmd, cluster, id, orderSeq] of pushes) {
      if (cmd !== '101' || id === undefined) continue
      S.pushes += 1
      const key = `${cluster}:${id}`
      const entry = [at - performance.timeOrigin, { orderSeq }]
      const queue = S.unseen.get(key)
      if (queue) queue.push(entry)
      else S.unseen.set(key, [entry])
    }
  })
  const check = () => {
    if (S.listId && S.unseen.size > 0) {
      const list = probe.list?.(S.listId)
      const grid = probe.grid(S.listId)
      const rowOf = list ? (id) => list.rows.get(id) : grid ? (id) => grid.getRowNode(id)?.data : null
      if (rowOf) {
        const now = performance.now()
        for (const id of [...S.unseen.keys()]) mark(id, rowOf(id), now)
      }
    }
    frame(check)
  }
  frame(check)
  probe.on('101', 'bigday-orders', (items) => {
    const now = performance.now()
    S.subscriberItems += items.length
    if (!S.listId) for (const item of items) mark(`${item._cluster}:${item.id}`, item, now)
  })
  const tick = () => {
    const now = performance.now()
    if (S.running) S.gapList.push([Math.round(S.last - S.t0), now - S.last])
    S.last = now
    later(tick, 10)
  }
  later(tick, 10)
  if (breakdown) {
    const timed = (kind, fn) =>
      function (...args) {
        const start = performance.now()
        try {
          return fn.apply(this, args)
        } finally {
          if (S.running) S.calls.push([start - S.t0, performance.now() - start, kind])
        }
      }
    window.requestAnimationFrame = (callback) => frame(timed('frame', callback))
    window.setTimeout = (callback, ...rest) => later(typeof callback === 'function' ? timed('timer', callback) : callback, ...rest)
  }
}

// The grid's batch update timed (and with breakdown, its steps), once per grid.
function wrapGrid(listId, breakdown, findBeans, timer, steps) {
  const S = window.__bigday
  const list = window.__mabrintProbe__.list?.(listId)
  if (list) {
    // a windowed list: its flush is the page's rows taking the batch and drawing the rows in view
    if (list.__bigdayWrapped) return 'wrapped windowed'
    list.__bigdayWrapped = true
    const flush = list.flush
    // the page's rows' own steps, timed in each flush
    const parts = {}
    for (const name of ['apply', 'count', 'slice']) {
      const fn = list.rows[name]
      list.rows[name] = function (...args) {
        const start = performance.now()
        try {
          return fn.apply(this, args)
        } finally {
          parts[name] = (parts[name] ?? 0) + performance.now() - start
        }
      }
    }
    list.flush = function (transactions) {
      for (const name of Object.keys(parts)) delete parts[name]
      // the grid's steps in the flush itself count with those after it
      const before = { ...redraw }
      const start = performance.now()
      try {
        return flush.call(this, transactions)
      } finally {
        const end = performance.now()
        if (S.running && S.listId === listId) {
          const entry = { ms: end - start, rows: list.rows.count(), at: start - S.t0, steps: { ...parts }, tx: transactions.length, shape: ['add', 'update', 'remove'].map((k) => transactions.reduce((n, t) => n + (t[k]?.length ?? 0), 0)) }
          S.flushes.push(entry)
          requestAnimationFrame(() =>
            setTimeout(() => {
              entry.drawnMs = performance.now() - end
              for (const [k, v] of Object.entries(redraw)) if (v - (before[k] ?? 0) > 0.05) entry.steps[`after: ${k}`] = v - (before[k] ?? 0)
            }),
          )
        }
      }
    }
    // with breakdown, the grid's steps from the end of a flush to the frame after it
    const redraw = {}
    if (breakdown) wrapRedraw(new Function(`return (${findBeans})`)()(listId), new Function(`return (${timer})`)()(() => redraw, /block rows in|rows redrawn|row refresh/))
    return 'wrapped windowed'
  }
  const beans = new Function(`return (${findBeans})`)()(listId)
  if (!beans) return 'no grid beans'
  const model = beans.rowModel
  if (model.__bigdayWrapped) return 'already'
  model.__bigdayWrapped = true
  const wrap = new Function(`return (${timer})`)()(() => S.parts, /compareRowNodes|getValue|setRowTopAndRowIndex|getSelectAllState/)
  let partsBefore = {}
  wrap(
    model,
    'executeBatchUpdateRowData',
    'flush',
    (ms) => {
      if (!S.running || S.listId !== listId) return
      const end = performance.now()
      const steps = {}
      for (const [label, total] of Object.entries(S.parts)) {
        const v = total - (partsBefore[label] ?? 0)
        if (v > 0.05 && label !== 'flush') steps[label] = v
      }
      const entry = { ms, rows: model.getRowCount(), at: end - ms - S.t0, steps, tx: queued }
      S.flushes.push(entry)
      requestAnimationFrame(() => setTimeout(() => (entry.drawnMs = performance.now() - end)))
    },
    () => (partsBefore = { ...S.parts }),
  )
  // a whole new row array handed to the grid (none expected in a stream)
  wrap(model, 'onPropChange', 'new row array', (ms) => S.running && S.listId === listId && (S.newLists = (S.newLists ?? 0) + 1))
  let queued = 0
  wrap(model, 'batchUpdateRowData', 'transactions queued', () => (queued = model.asyncTransactions?.length ?? 0))
  if (breakdown) {
    wrap(model.nodeManager, 'updateRowData', 'transactions into nodes')
    for (const [bean, name, label] of steps) wrap(beans[bean], name, label)
    // every method of these services, inclusive of what it calls
    const wrapAll = (target, prefix) => {
      if (!target) return
      const names = new Set()
      for (let proto = Object.getPrototypeOf(target); proto && proto !== Object.prototype; proto = Object.getPrototypeOf(proto))
        for (const name of Object.getOwnPropertyNames(proto)) names.add(name)
      for (const name of names) {
        if (name === 'constructor') continue
        const d = Object.getOwnPropertyDescriptor(target, name) ?? (() => {
          for (let proto = Object.getPrototypeOf(target); proto; proto = Object.getPrototypeOf(proto)) {
            const x = Object.getOwnPropertyDescriptor(proto, name)
            if (x) return x
          }
        })()
        if (!d || typeof d.value !== 'function') continue
        wrap(target, name, `${prefix}.${name}`)
      }
    }
    for (const [key, value] of Object.entries(beans))
      if (value && typeof value === 'object' && /sort|stage|filterStage|flatten/i.test(key)) wrapAll(value, key)
    S.beanNames = Object.keys(beans)
    // sort stage in detail
    wrap(beans.sortSvc ?? beans.rowNodeSorter, 'sort', 'sort: node sorter')
    wrap(beans.rowNodeSorter, 'doFullSort', 'sort: full sort')
    wrap(beans.filterManager, 'doesRowPassFilter', 'filter: row passes')
    // top-level grid events only (they nest)
    const dispatch = beans.eventSvc?.dispatchEvent
    if (typeof dispatch === 'function') {
      let depth = 0
      beans.eventSvc.dispatchEvent = function (...args) {
        depth += 1
        const start = performance.now()
        try {
          return dispatch.apply(this, args)
        } finally {
          depth -= 1
          if (depth === 0) {
            const label = `event ${args[0]?.type}`
            S.parts[label] = (S.parts[label] ?? 0) + performance.now() - start
          }
        }
      }
    }
  }
  return 'wrapped'
}

// Opens the route; for a list, until it shows at least `expected` rows.
function openList(route, listId, expected, done) {
  const probe = window.__mabrintProbe__
  const t0 = performance.now()
  location.hash = route
  const tick = () => {
    const now = performance.now()
    if (!listId) return done({ ms: now - t0 })
    const grid = probe.grid(listId)
    const shown = grid ? grid.getDisplayedRowCount() : 0
    if (grid && shown >= expected && grid.getGridOption('loading') !== true) return done({ ms: now - t0, shown })
    if (now - t0 > 120_000) return done({ error: `${listId} shows ${shown} of ${expected} rows after 120 s` })
    requestAnimationFrame(tick)
  }
  requestAnimationFrame(tick)
}

function ablate(listId, what, styles) {
  const grid = window.__mabrintProbe__.grid(listId)
  if (!grid) return 'no grid'
  if (styles[what] !== undefined) {
    const style = document.createElement('style')
    style.id = 'bigday-variant'
    style.textContent = styles[what]
    document.head.appendChild(style)
    return 'ok'
  }
  window.__bigdaySaved = { state: grid.getColumnState(), selection: grid.getGridOption('rowSelection') }
  if (what === 'nosort' || what === 'both') grid.applyColumnState({ defaultState: { sort: null } })
  if (what === 'bycode') grid.applyColumnState({ state: [{ colId: 'code', sort: 'asc' }], defaultState: { sort: null } })
  if (what === 'notcancelled') grid.setFilterModel({ status: { values: [0, 1, 2, 3, 4, 6, 7] } })
  if (what === 'noselectall' || what === 'both') {
    const sel = grid.getGridOption('rowSelection')
    if (!sel || typeof sel !== 'object') return 'no row selection'
    grid.setGridOption('rowSelection', { ...sel, headerCheckbox: false })
  }
  return 'ok'
}

function restore(listId) {
  document.getElementById('bigday-variant')?.remove()
  const grid = window.__mabrintProbe__.grid(listId)
  const saved = window.__bigdaySaved
  if (!grid || !saved) return
  grid.setGridOption('rowSelection', saved.selection)
  grid.setFilterModel(null)
  grid.applyColumnState({ state: saved.state, applyOrder: true })
}

function startMeasuring(listId) {
  const S = window.__bigday
  Object.assign(S, { listId, running: true, t0: performance.now(), last: performance.now(), gapList: [], lags: [], flushes: [], calls: [], pushes: 0, subscriberItems: 0 })
  S.unseen.clear()
  S.parts = {}
  S.newLists = 0
}

function stopMeasuring() {
  const S = window.__bigday
  S.running = false
  const grid = S.listId ? window.__mabrintProbe__.grid(S.listId) : null
  const list = S.listId ? window.__mabrintProbe__.list?.(S.listId) : null
  return {
    gaps: S.gapList,
    lags: S.lags,
    unseen: S.unseen.size,
    flushes: S.flushes,
    calls: S.calls,
    pushes: S.pushes,
    subscriberItems: S.subscriberItems,
    rows: list ? list.rows.count() : grid ? grid.getDisplayedRowCount() : 0,
    newLists: S.newLists,
    beanNames: S.beanNames,
  }
}

// The stream: `per` pushes every `every` ms through the simulator's control
// interface, one request each, in order; status changes of cached orders
// spread over the day, and every NEW_EVERY-th a new order (newest of all).
async function stream(ports, rate, n, counters, seconds) {
  const url = `http://127.0.0.1:${ports.control}/control/push`
  const ticks = Math.round((seconds * 1000) / rate.every)
  const t0 = performance.now()
  let late = 0
  let sent = 0
  for (let t = 0; t < ticks; t += 1) {
    const due = t0 + t * rate.every
    const wait = due - performance.now()
    if (wait > 0) await new Promise((r) => setTimeout(r, wait))
    else late = Math.max(late, -wait)
    for (let k = 0; k < rate.per; k += 1) {
      counters.seq += 1
      let data
      if (counters.seq % NEW_EVERY === 0) {
        const j = counters.added++
        const i = n + j
        data = order(i, BASE_TIME + Math.floor(n / 4) + 1 + j, 4, counters.seq)
      } else {
        // a multiplicative hash spreads the changed orders over the day
        const i = Number((BigInt(counters.seq) * 2654435761n) % BigInt(n))
        data = order(i, BASE_TIME + Math.floor(i / 4), 2 + (counters.seq % 2) * 3, counters.seq)
        data.totalDealQuantity = 100
        data.totalDealMoney = data.price * 100
        data.avgPrice = data.price
      }
      const res = await fetch(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ cluster: 1, cmd: '101', data }) })
      const body = await res.json()
      if (!res.ok || body.sent !== 1) throw new Error(`push refused: ${res.status} ${JSON.stringify(body)}`)
      sent += 1
    }
  }
  return { sent, late, ms: performance.now() - t0 }
}

// Order i with a time, status and sequence of the stream's.
function order(i, entrustTime, status, seq) {
  return { ...benchOrder(i), entrustTime, status, orderSeq: seq }
}

const pct = (values, p) => {
  if (values.length === 0) return NaN
  const s = [...values].sort((x, y) => x - y)
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))]
}
const f0 = (v) => (Number.isFinite(v) ? v.toFixed(0) : '-')

// The engine's redraw of a list's drawn rows alone, in the page: each change is
// made in a frame callback and timed until a timer after that frame's drawing.
// `moved` shifts every drawn row down a row's height and back on the next
// turn (the grid places rows by transform); `repainted` marks the rows'
// container for painting (an outline of no visible colour) and takes it off.
// Median ms over 16 turns each; the rows end where they were.
function redrawFloor(listId, done) {
  const host = document.querySelector(`[data-list="${listId}"]`)
  // the rows the page draws for a windowed list, else the grid's
  const container = host?.querySelector('.windowed-body') ?? host?.querySelector('.ag-grid-scrolling-container')
  if (!container) return done({ error: `no rows container in ${listId}` })
  const rows = () => [...container.querySelectorAll(':scope > .ag-row')]
  const shift = /translateY\((-?[\d.]+)px\)/
  const TURNS = 16
  let down = false
  const changes = {
    moved: () => {
      const drawn = rows()
      // read before any write: a read after one would lay the page out in the change
      const step = (down ? -1 : 1) * (drawn[0]?.offsetHeight ?? 0)
      const tops = drawn.map((row) => Number(shift.exec(row.style.transform)?.[1]))
      if (step === 0 || !tops.every(Number.isFinite)) return false
      drawn.forEach((row, k) => (row.style.transform = `translateY(${tops[k] + step}px)`))
      return true
    },
    repainted: () => {
      container.style.outline = down ? '' : '1px solid rgba(0, 0, 0, 0.004)'
      return true
    },
  }
  // after the last frame's drawing and the page's work queued with it
  const settle = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => setTimeout(resolve, 30))))
  const turn = (change) =>
    new Promise((resolve) =>
      requestAnimationFrame(() => {
        const start = performance.now()
        const made = change()
        down = !down
        setTimeout(() => resolve(made ? performance.now() - start : NaN))
      }),
    )
  const run = async () => {
    const out = {}
    for (const [name, change] of Object.entries(changes)) {
      const times = []
      down = false
      for (let k = 0; k < TURNS; k += 1) {
        await settle()
        times.push(await turn(change))
      }
      const ok = times.filter(Number.isFinite).sort((a, b) => a - b)
      out[name] = ok.length === TURNS ? ok[TURNS / 2] : NaN
    }
    container.style.outline = ''
    return out
  }
  run().then(done, (error) => done({ error: String(error) }))
}

async function runStream(browser, ports, n, route, rate, counters, log, home) {
  const expected = n + counters.added
  const opened = await browser.executeAsync(openList, route.route, route.id, expected)
  if (opened.error) throw new Error(opened.error)
  let wrapped = ''
  if (route.id) wrapped = await browser.execute(`${wrapRedraw}; return (${wrapGrid}).apply(null, arguments)`, route.id, BREAKDOWN, String(gridBeans), String(stepTimer), FLUSH_STEPS)
  if (route.ablate && route.ablate !== 'plain') {
    const how = await browser.execute(ablate, route.id, route.ablate, STYLE_VARIANTS)
    if (how !== 'ok') throw new Error(`ablation ${route.ablate}: ${how}`)
  }
  // settle: the list's load and the page's work after it
  await new Promise((r) => setTimeout(r, 2500))
  const floor = FLOOR && route.id ? await browser.executeAsync(redrawFloor, route.id) : {}
  if (floor.error) throw new Error(floor.error)
  const trace = TRACE_MISSING ? null : await traceMainLoops(await webProcesses(home))
  await browser.execute(startMeasuring, route.id)
  const sent = await stream(ports, rate, n, counters, SECONDS)
  // the last batch (500 ms) and its flush, then the rest shown
  await new Promise((r) => setTimeout(r, 1200))
  await waitFor(() => browser.execute(() => window.__bigday.unseen.size === 0), { what: 'every push shown', timeout: 15_000 }).catch(() => {})
  const m = await browser.execute(stopMeasuring)
  const tasks = trace ? (await trace.stop()).map(([, , ms]) => ms) : null
  if (route.ablate && route.ablate !== 'plain') await browser.execute(restore, route.id)
  const gaps = m.gaps.map(([, g]) => g)
  const longestGap = Math.max(...gaps)
  const figures = taskFigures(tasks, longestGap)
  const flushMs = m.flushes.map((f) => f.ms)
  const drawn = m.flushes.map((f) => f.drawnMs).filter((v) => v !== undefined)
  const r = {
    n,
    route: route.name,
    rate: rate.name,
    openMs: opened.ms,
    longestGap,
    longest: figures.longest,
    tasksOver50: figures.over50,
    p95: pct(gaps, 95),
    p50gap: pct(gaps, 50),
    over50: gaps.filter((g) => g > 50).length,
    lagP50: pct(m.lags, 50),
    lagP95: pct(m.lags, 95),
    lagMax: Math.max(...m.lags),
    lags: m.lags.length,
    pushes: m.pushes,
    sent: sent.sent,
    unseen: m.unseen,
    flushes: m.flushes.length,
    flushP50: pct(flushMs, 50),
    flushMax: Math.max(...flushMs),
    drawnP50: pct(drawn, 50),
    drawnMax: Math.max(...drawn),
    rows: m.rows,
    late: sent.late,
    wrapped,
    newLists: m.newLists,
    floorMoved: floor.moved,
    floorRepainted: floor.repainted,
  }
  log.push({ ...r, flushDetail: m.flushes, calls: BREAKDOWN ? m.calls : undefined, longGaps: m.gaps.filter(([, g]) => g > 40) })
  console.log(
    `N=${n} ${rate.name} ${route.name}${wrapped === 'wrapped windowed' ? ' (windowed)' : ''}: ` +
      (trace ? `longest task ${f0(r.longest)} ms (${r.tasksOver50} over 50 ms); ` : '') +
      `longest gap ${f0(r.longestGap)} ms, p95 gap ${f0(r.p95)} ms (median ${f0(r.p50gap)}, ${r.over50} over 50 ms); ` +
      `arrival to shown p50 ${f0(r.lagP50)} p95 ${f0(r.lagP95)} max ${f0(r.lagMax)} ms over ${r.lags} (pushes seen ${r.pushes}/${r.sent}, unseen ${r.unseen}); ` +
      (route.id ? `flushes ${r.flushes}: median ${f0(r.flushP50)} max ${f0(r.flushMax)} ms, until drawn median ${f0(r.drawnP50)} max ${f0(r.drawnMax)}; rows ${r.rows}; ` : '') +
      (route.id && FLOOR ? `the engine alone redraws the drawn rows moved in ${f0(r.floorMoved)} ms, repainted in ${f0(r.floorRepainted)} ms; ` : '') +
      `opened in ${f0(r.openMs)} ms; sender late ${f0(r.late)} ms; new row arrays handed to the grid ${r.newLists}`,
  )
  if (BREAKDOWN && route.id) {
    const sums = {}
    for (const f of m.flushes) for (const [k, v] of Object.entries(f.steps)) (sums[k] ??= []).push(v)
    console.log(
      '  flush steps (median / max ms per flush): ' +
        Object.entries(sums)
          .map(([k, v]) => `${k} ${pct(v, 50).toFixed(1)}/${Math.max(...v).toFixed(1)}`)
          .join('; '),
    )
    const kinds = {}
    for (const [, ms, kind] of m.calls) {
      const k = (kinds[kind] ??= { n: 0, ms: 0, max: 0, over10: 0 })
      k.n += 1
      k.ms += ms
      k.max = Math.max(k.max, ms)
      if (ms > 10) k.over10 += 1
    }
    for (const kind of ['frame', 'timer']) {
      const top = m.calls.filter((c) => c[2] === kind).sort((a, b) => b[1] - a[1]).slice(0, 4)
      console.log(`  longest ${kind} callbacks [at ms, ms]: ${JSON.stringify(top.map(([at, ms]) => [Math.round(at), Math.round(ms)]))}`)
    }
    console.log('  flushes [at ms, ms, drawn ms]: ' + JSON.stringify(m.flushes.map((f) => [Math.round(f.at), Math.round(f.ms), Math.round(f.drawnMs ?? -1)])))
    console.log('  page callbacks in the stream: ' + Object.entries(kinds).map(([k, v]) => `${k} ${v.n}x, ${v.ms.toFixed(0)} ms, longest ${v.max.toFixed(0)}, ${v.over10} over 10 ms`).join('; '))
  }
  return r
}

async function runSize(n, round, keyText, dir, log, mode) {
  const sim = await startSim(await benchScenario(dir))
  const app = await launchWithoutUpdates()
  const results = []
  try {
    const { browser } = app
    await waitVisible(browser, 'login')
    await switchTo(browser, 'login')
    await browser.execute((grid) => (grid ? localStorage.setItem('mabrint.gridLists', '1') : localStorage.removeItem('mabrint.gridLists')), mode === 'grid')
    await loginMain(browser, sim.ports, keyText)
    await browser.setTimeout({ script: 600_000 })
    await browser.execute(defineBench, n, String(benchOrder))
    const t = Date.now()
    const filled = await browser.executeAsync(fillCache, TRADE_KEY)
    if (filled?.error) throw new Error(`filling the cache failed: ${filled.error}`)
    console.log(`N=${n} round ${round}: cache filled in ${Date.now() - t} ms`)
    await openRoute(browser, '#/setting/system')
    await browser.execute(installProbe, BREAKDOWN, String(shownMarker), String(tapPushes))
    if (!TRACE_MISSING) console.log(await checkTrace(browser, app.home))
    const counters = { seq: n + 10, added: 0 }
    for (const rate of RATES) {
      // take turns: the route order flips every round
      const order = round % 2 === 1 ? ROUTES : [...ROUTES].reverse()
      for (const route of order) results.push(await runStream(browser, sim.ports, n, route, rate, counters, log, app.home))
      // the list must be reloaded afresh for the next route: go off it
      await openRoute(browser, '#/setting/system')
    }
  } finally {
    await app.stop()
    await sim.stop()
  }
  return results
}

async function main() {
  for (const name of ['MABRINT_BIN', 'MABRINT_SIM_BIN']) if (!process.env[name]) throw new Error(`${name} is not set`)
  if (!(await portIsFree(CONFIG_PORT))) throw new Error(`port ${CONFIG_PORT} is taken; the page reads the broker list there`)
  const dir = await mkdtemp(join(tmpdir(), 'mabrint-bench-bigday-'))
  onStop(() => rm(dir, { recursive: true, force: true }))
  const keyText = await demoKeyText()
  TRACE_MISSING = await traceMissing()
  console.log(`big-day benchmark: sizes ${SIZES.join(', ')}; ${ROUNDS} rounds; ${SECONDS} s streams; rates ${RATES.map((r) => r.name).join(', ')}; routes ${ROUTES.map((r) => r.name).join(', ')}${BREAKDOWN ? '; with breakdown' : ''}`)
  const log = []
  const all = []
  try {
    for (let round = 1; round <= ROUNDS; round += 1)
      for (const n of SIZES)
        for (const mode of MODES) all.push(...(await runSize(n, round, keyText, dir, log, mode)).map((r) => ({ ...r, mode })))
  } finally {
    if (process.env.BIGDAY_LOG) await writeFile(process.env.BIGDAY_LOG, JSON.stringify(log))
  }
  console.log('summary (ranges over rounds): N, rate, route: longest task; longest gap; p95 gap; arrival to shown p95 / max; flush median / max; until drawn median; the engine alone: drawn rows moved / repainted')
  const range = (vs) => {
    const v = vs.filter(Number.isFinite)
    return v.length ? `${f0(Math.min(...v))}–${f0(Math.max(...v))}` : '-'
  }
  for (const n of SIZES)
    for (const rate of RATES)
      for (const route of ROUTES) {
        const rs = all.filter((r) => r.n === n && r.rate === rate.name && r.route === route.name)
        if (rs.length === 0) continue
        console.log(
          `  ${n}, ${rate.name}, ${route.name}: longest ${range(rs.map((r) => r.longest))}; longest gap ${range(rs.map((r) => r.longestGap))}; p95 ${range(rs.map((r) => r.p95))}; ` +
            `shown p95 ${range(rs.map((r) => r.lagP95))} max ${range(rs.map((r) => r.lagMax))}; ` +
            `flush ${range(rs.map((r) => r.flushP50))} / ${range(rs.map((r) => r.flushMax))}; drawn ${range(rs.map((r) => r.drawnP50))}` +
            (route.id && FLOOR ? `; the engine alone ${range(rs.map((r) => r.floorMoved))} / ${range(rs.map((r) => r.floorRepainted))}` : ''),
        )
      }
  const worst = (vs) => {
    const v = vs.filter(Number.isFinite)
    return v.length ? Math.max(...v) : NaN
  }
  for (const n of SIZES)
    for (const mode of MODES) {
      const rs = all.filter((r) => r.n === n)
      const lists = rs.filter((r) => r.route !== 'no list' && r.mode === mode)
      const bare = rs.filter((r) => r.route === 'no list' && r.mode === mode)
      if (!TRACE_MISSING) console.log(`  ${n} orders: longest gap ${f0(worst(lists.map((r) => r.longestGap)))} ms, no list ${f0(worst(bare.map((r) => r.longestGap)))} ms`)
      console.log(
        `big day ${n} orders${mode === 'windowed' ? '' : ` (${mode})`}: longest task ${f0(worst(lists.map((r) => r.longest)))} ms, shown within ${f0(worst(lists.map((r) => r.lagMax)))} ms, ` +
          `flush median ${f0(worst(lists.map((r) => r.flushP50)))} ms, no list ${f0(worst(bare.map((r) => r.longest)))} ms`,
      )
    }
}

try {
  await main()
} catch (error) {
  console.error(`big-day benchmark failed: ${error.stack ?? error}`)
  process.exitCode = 1
} finally {
  await stopAll()
}
