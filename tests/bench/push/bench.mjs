// Page-core push benchmark: the simulator pushes the order and deal updates
// of ORDERS filled orders (3 pushes each: 101 accepted, 102 fill, 101 filled)
// to the logged-in program; measured is the time from placing the orders
// until every order and deal is in the trade cache and has reached the
// page's subscribers, beside the time the native link alone needs to receive
// the same pushes from the same simulator. The page's longest main-thread
// task meanwhile is read from its process's main loop (mainloop.mjs), and a
// timer loop in the page records its longest gap, and each order push's lag
// from its arrival in the page until the shown order list (当日委托 of the
// regular-transaction screen; the subscribers on a screen without it) holds
// it or a later state of its order. Run through scripts/bench-push.
import { writeFile, mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { portIsFree } from '../../e2e/lib/home.js'
import { CONFIG_PORT, demoKeyText, launchWithoutUpdates } from '../../e2e/lib/link.js'
import { waitFor } from '../../e2e/lib/wait.js'
import { checkTrace, taskFigures, traceMainLoops, traceMissing, webProcesses } from './mainloop.mjs'
import { benchScenario, gridBeans, tapPushes, loginMain, shownMarker, stepTimer, wrapRedraw, onStop, openRoute, start, startSim, stopAll, PASSWORD, TRADE_KEY, USER } from './common.mjs'

const ORDERS = Number(process.env.BENCH_PUSH_ORDERS || 6667)
const ROUNDS = Number(process.env.BENCH_PUSH_ROUNDS || 3)
// the regular-transaction screen's 当日委托, shown when the main window opens
const LIST_ID = 'regular-entrust'
const { MABRINT_PUSH_CLIENT: clientBin } = process.env
// why the page's main loop cannot be traced here (then the timer's gaps stand
// in for its tasks), or null
let TRACE_MISSING = null

async function startClient(ports, withLink) {
  const client = start(clientBin, [String(ports.cluster1), USER, PASSWORD, String(ORDERS), ...(withLink ? ['--link'] : [])], {
    stdin: 'pipe',
  })
  const ready = JSON.parse(await client.nextLine())
  if (!ready.ready) throw new Error('the push client is not ready')
  return client
}

// The native link alone: time from placing until its last push arrived.
async function runLinkAlone(ports) {
  const client = await startClient(ports, true)
  client.child.stdin.write('go\n')
  const result = JSON.parse(await client.nextLine())
  client.child.stdin.end()
  await client.stop()
  const ms = result.doneAtMs - result.sentAtMs
  return { ms, received: result.received, placeMs: result.placedAtMs - result.sentAtMs, floor: timerFloor(result.firstAtMs - result.sentAtMs, ms) }
}

// The push worker's batch interval (DEFAULT_BATCH_INTERVAL_MS of
// web/src/workers/pushBatcher.ts, which this script cannot import): its timer
// starts at the first push after a batch and is not restarted by later ones.
const BATCH_INTERVAL_MS = 500

// The least ratio a page of no cost at all could reach with that timer,
// taking each push when the link alone did: its last batch goes out a whole
// number of intervals after the first push, at or after the last one.
function timerFloor(firstMs, lastMs) {
  const intervals = Math.max(1, Math.ceil((lastMs - firstMs) / BATCH_INTERVAL_MS))
  return (firstMs + intervals * BATCH_INTERVAL_MS) / lastMs
}

// In the main window: a subscriber for orders and deals as a screen would
// have, and a 10 ms timer loop whose longest gap tells the longest stall.
// Order pushes are timed from their arrival (where the terminal takes them
// in, told by the probe's tap) until shown: the order's row
// holds the push's order sequence number, or a later one.
function installPageProbe(listId, timeCalls, marker, tapSource) {
  const tapPushes = new Function(`return (${tapSource})`)()
  const probe = window.__mabrintProbe__
  if (!probe) throw new Error('no subscriber probe in the main window')
  const state = { busy: 0, orders: new Map(), deals: new Set(), maxOrderSeq: 0, maxDealSeq: 0, fullAt: 0, expected: 0, longestGap: 0, gaps: [], t0: 0, last: 0, running: true }
  // row id → [arrival ms, pushed fields] not yet seen shown, oldest first
  state.unseen = new Map()
  state.lagMax = 0
  state.lags = 0
  const grid = probe.grid(listId)
  state.onGrid = !!grid
  const mark = new Function(`return (${marker})`)()(state.unseen, (lag) => {
    state.lagMax = Math.max(state.lagMax, lag)
    state.lags += 1
  })
  // each unmerged push where the terminal takes it in (its push worker, or
  // the page when it has none), by the page's clock
  tapPushes(probe, (pushes) => {
    for (const [at, cmd, cluster, id, orderSeq] of pushes) {
      state.lastPushAt = at
      if (cmd !== '101' || id === undefined) continue
      const key = `${cluster}:${id}`
      const entry = [at - performance.timeOrigin, { orderSeq }]
      const queue = state.unseen.get(key)
      if (queue) queue.push(entry)
      else state.unseen.set(key, [entry])
    }
  })
  // orders delivered to the subscribers (the list takes the same deliveries)
  // and not yet seen shown
  state.delivered = new Set()
  if (grid) {
    // Checked after every frame, as the frame left the list, in a task of
    // its own: looking thousands of orders up in a burst's frame (3–9 ms)
    // would count the probe's work in the page's longest task.
    const after = new MessageChannel()
    let frameAt = 0
    after.port1.onmessage = () => {
      for (const id of [...state.delivered]) {
        mark(id, grid.getRowNode(id)?.data, frameAt)
        if (!state.unseen.has(id)) state.delivered.delete(id)
      }
    }
    const check = () => {
      frameAt = performance.now()
      if (state.delivered.size > 0) after.port2.postMessage(null)
      if (state.running) requestAnimationFrame(check)
    }
    requestAnimationFrame(check)
  }
  window.__pushBench = state
  // BENCH_PUSH_GAPS and BENCH_PUSH_BREAKDOWN: the page's messages out, the
  // animation frames and the timers, timed, to tell what a stall is made of,
  // beside the page's own marks (its handlers of the bridge's calls and of
  // the worker's messages, its deliveries, subscribers and Vue's updates),
  // taken from the probe afterwards. The probe's own timer loop is not among them.
  state.calls = []
  const later = window.setTimeout.bind(window)
  // A long timer the page's marks do not name is told by the start of its
  // code, so that a stall's unnamed timers can be found in the page's source.
  const timed = (kind, fn) =>
    function (...args) {
      const start = performance.now()
      try {
        return fn.apply(this, args)
      } finally {
        const ms = performance.now() - start
        const label = kind === 'timer' && ms > 15 ? `timer «${String(fn).replace(/\s+/g, ' ').slice(0, 80)}»` : kind
        if (state.running) state.calls.push([start - state.t0, ms, label])
      }
    }
  if (timeCalls) {
    const handler = window.webkit.messageHandlers.mabrint
    handler.postMessage = timed('post', handler.postMessage.bind(handler))
    const frame = window.requestAnimationFrame.bind(window)
    window.requestAnimationFrame = (callback) => frame(timed('frame', callback))
    window.setTimeout = (callback, ...rest) => later(typeof callback === 'function' ? timed('timer', callback) : callback, ...rest)
  }
  const done = () => {
    if (!state.fullAt && state.expected > 0 && state.deals.size >= state.expected) {
      let filled = 0
      for (const status of state.orders.values()) if (status === 1) filled += 1
      if (filled >= state.expected) state.fullAt = Date.now()
    }
  }
  probe.on('101', 'push-bench-orders', (items) => {
    const now = performance.now()
    for (const item of items) {
      if (!grid) mark(`${item._cluster}:${item.id}`, item, now)
      else state.delivered.add(`${item._cluster}:${item.id}`)
      if (item.status !== undefined) state.orders.set(item.id, item.status)
      state.maxOrderSeq = Math.max(state.maxOrderSeq, Number(item.orderSeq) || 0)
    }
    done()
  })
  probe.on('102', 'push-bench-deals', (items) => {
    for (const item of items) {
      state.deals.add(item.id)
      state.maxDealSeq = Math.max(state.maxDealSeq, Number(item.dealSeq) || 0)
    }
    done()
  })
  state.last = performance.now()
  const tick = () => {
    const now = performance.now()
    state.longestGap = Math.max(state.longestGap, now - state.last)
    // time the 10 ms timer waited beyond its own: the page's thread was busy
    if (!state.fullAt) state.busy += Math.max(0, now - state.last - 10)
    if (now - state.last > 50) state.gaps.push([Math.round(state.last - state.t0), Math.round(now - state.last)])
    state.last = now
    if (state.running) later(tick, 10)
  }
  later(tick, 10)
}

// BENCH_PUSH_BREAKDOWN: where the windowed list spends its time in the burst:
// each flush of pushed changes into the page's rows (the list's own object,
// reached through the probe) with the time until the frame after it, the
// grid's steps in asking for and drawing the rows in view (reached through the
// data the grid keeps on its elements), and the page's layout reads.
function installBreakdown(listId, findBeans, timer, redrawSource) {
  const list = window.__mabrintProbe__.list?.(listId)
  const beans = new Function(`return (${findBeans})`)()(listId)
  if (!list || !beans) return false
  const parts = {}
  const makeTimer = new Function(`return (${timer})`)()
  const wrap = makeTimer(() => parts, /block rows in|rows redrawn|row refresh/)
  const wrapRedraw = new Function(`return (${redrawSource})`)()
  // the page's rows' own steps
  for (const name of ['apply', 'count', 'slice']) wrap(list.rows, name, `rows: ${name}`)
  const flushes = []
  const flush = list.flush
  list.flush = function (transactions) {
    const before = { ...parts }
    const start = performance.now()
    try {
      return flush.call(this, transactions)
    } finally {
      const end = performance.now()
      let added = 0
      let updated = 0
      for (const tx of transactions) {
        added += tx.add?.length ?? 0
        updated += tx.update?.length ?? 0
      }
      const entry = { at: Math.round(start - (window.__pushBench?.t0 ?? 0)), ms: end - start, rows: list.rows.count(), added, updated }
      flushes.push(entry)
      requestAnimationFrame(() =>
        setTimeout(() => {
          entry.drawnMs = performance.now() - end
          entry.steps = Object.fromEntries(
            Object.entries(parts)
              .map(([label, total]) => [label, total - (before[label] ?? 0)])
              .filter(([label, ms]) => ms > 0.05 && !label.startsWith('calls of')),
          )
          // the grid's rows and cells exist once it has drawn rows
          wrapRedraw(beans, wrap)
        }),
      )
    }
  }
  wrapRedraw(beans, wrap)
  // layout reads anywhere in the page: each one after a change makes WebKit
  // lay the page out there and then
  const reads = {}
  const timeRead = (proto, name, isGetter) => {
    const described = Object.getOwnPropertyDescriptor(proto, name)
    const original = isGetter ? described?.get : described?.value
    if (typeof original !== 'function') return
    const timed = function (...args) {
      const start = performance.now()
      try {
        return original.apply(this, args)
      } finally {
        const entry = (reads[name] ??= [0, 0])
        entry[0] += 1
        entry[1] += performance.now() - start
      }
    }
    Object.defineProperty(proto, name, isGetter ? { ...described, get: timed } : { ...described, value: timed })
  }
  for (const name of ['offsetWidth', 'offsetHeight', 'offsetTop', 'offsetLeft']) timeRead(HTMLElement.prototype, name, true)
  for (const name of ['clientWidth', 'clientHeight', 'scrollWidth', 'scrollHeight', 'scrollTop', 'scrollLeft']) timeRead(Element.prototype, name, true)
  timeRead(Element.prototype, 'getBoundingClientRect', false)
  timeRead(window, 'getComputedStyle', false)
  window.__pushBreakdown = { parts, flushes, reads }
  return true
}

async function runPage(ports, keyText) {
  const app = await launchWithoutUpdates()
  try {
    return await measurePage(app.browser, ports, keyText, app.home)
  } finally {
    await app.stop()
  }
}

// The timed callbacks as a tree: each with the callbacks it contains (a
// delivery frame in an animation frame, a subscriber in the delivery).
function callTree(calls) {
  const sorted = calls.map(([at, ms, kind]) => ({ at, end: at + ms, ms, kind, inner: [] })).sort((a, b) => a.at - b.at || b.end - a.end)
  const top = []
  const open = []
  for (const call of sorted) {
    while (open.length > 0 && open[open.length - 1].end < call.end) open.pop()
    if (open.length > 0) open[open.length - 1].inner.push(call)
    else top.push(call)
    open.push(call)
  }
  return top
}

// A callback as "kind ms (what it holds, by kind, the largest first)".
function describeCall(call, depth = 0) {
  if (call.inner.length === 0 || depth > 1) return `${call.kind} ${call.ms.toFixed(0)}`
  const byKind = new Map()
  for (const inner of call.inner) {
    const k = byKind.get(inner.kind) ?? { n: 0, ms: 0, longest: null }
    k.n += 1
    k.ms += inner.ms
    if (!k.longest || inner.ms > k.longest.ms) k.longest = inner
    byKind.set(inner.kind, k)
  }
  const held = [...byKind.values()]
    .sort((a, b) => b.ms - a.ms)
    .slice(0, 4)
    .map((k) => (k.n === 1 ? describeCall(k.longest, depth + 1) : `${k.longest.kind} ${k.n}× ${k.ms.toFixed(0)}`))
  return `${call.kind} ${call.ms.toFixed(0)} (${held.join(', ')})`
}

// What ran in a stall: its longest callbacks with what they held, and the
// rest none of them accounts for (the engine reading the bridge's events
// before the page's handlers run, WebKit's layout and drawing, collection).
function stallContents(tree, start, length) {
  let timed = 0
  const inside = []
  for (const call of tree) {
    const ms = Math.min(call.end, start + length) - Math.max(call.at, start)
    if (ms <= 0) continue
    timed += ms
    inside.push([ms, call])
  }
  inside.sort((a, b) => b[0] - a[0])
  const shown = inside.slice(0, 5).map(([, call]) => describeCall(call))
  const more = inside.length > 5 ? `, ${inside.length - 5} more` : ''
  return `stall at ${start} ms, ${length} ms: ${shown.join('; ') || 'nothing timed'}${more}; the rest ${(length - timed).toFixed(0)} ms`
}

// Per label over the burst: calls, total and longest ms, the largest first.
function callTotals(calls) {
  const kinds = new Map()
  for (const [, ms, kind] of calls) {
    const k = kinds.get(kind) ?? { n: 0, ms: 0, longest: 0 }
    k.n += 1
    k.ms += ms
    k.longest = Math.max(k.longest, ms)
    kinds.set(kind, k)
  }
  return [...kinds]
    .sort((a, b) => b[1].ms - a[1].ms)
    .map(([kind, k]) => `${kind} ${k.n}× ${k.ms.toFixed(0)} ms (longest ${k.longest.toFixed(0)})`)
    .join('; ')
}

async function measurePage(browser, ports, keyText, home) {
  await loginMain(browser, ports, keyText)
  if (!TRACE_MISSING) console.log(await checkTrace(browser, home))
  // the waits below run in the page for as long as the burst takes
  await browser.setTimeout({ script: 600_000 })
  // BENCH_PUSH_ROUTE (e.g. "#/setting/system") measures the page core without
  // the live lists of the regular-transaction screen the main window opens on.
  if (process.env.BENCH_PUSH_ROUTE) await openRoute(browser, process.env.BENCH_PUSH_ROUTE)
  // Off the regular-transaction screen its lists stay mounted but follow no
  // pushes: the subscribers are what shows the pushes there.
  const listId = process.env.BENCH_PUSH_ROUTE ? '' : LIST_ID
  const timeCalls = !!(process.env.BENCH_PUSH_GAPS || process.env.BENCH_PUSH_BREAKDOWN)
  await browser.execute(installPageProbe, listId, timeCalls, String(shownMarker), String(tapPushes))
  await browser.execute((n) => (window.__pushBench.expected = n), ORDERS)
  const breakdown = !!process.env.BENCH_PUSH_BREAKDOWN && !!listId && (await browser.execute(installBreakdown, listId, String(gridBeans), String(stepTimer), String(wrapRedraw)))
  if (process.env.BENCH_PUSH_BREAKDOWN && listId && !breakdown) console.log(`no breakdown: ${listId} is not a list that holds only the rows in view`)

  const client = await startClient(ports, false)
  // wait for the next stall-free stretch before starting: the login settles first
  await browser.execute(() => new Promise((r) => setTimeout(r, 0)))
  await browser.execute((timeCalls) => {
    Object.assign(window.__pushBench, { longestGap: 0, busy: 0, gaps: [], calls: [], t0: performance.now() })
    if (timeCalls) window.__mabrintProbe__.marks?.(true)
  }, timeCalls)
  const trace = TRACE_MISSING ? null : await traceMainLoops(await webProcesses(home))
  client.child.stdin.write('go\n')
  const placed = JSON.parse(await client.nextLine())

  const key = TRADE_KEY
  // In the page: until the subscribers have it all and the cache's sequence
  // numbers cover the highest ones seen (records are written before them).
  const page = await browser.executeAsync((key, limit, done) => {
    const state = window.__pushBench
    const deadline = Date.now() + limit
    const poll = async () => {
      if (state.fullAt) {
        // the bench account is on 上海中心 (cluster 1); sequences are kept per centre
        const seq = await window.__mabrint__.invoke('trade_get_sequence', { ...key, cluster: 1 })
        if (seq.order_seq >= state.maxOrderSeq && seq.deal_seq >= state.maxDealSeq) {
          const cachedAt = Date.now()
          const total = async (section) =>
            (await window.__mabrint__.invoke('trade_query_records', { ...key, section, page: 1, pageSize: 1 })).total
          done({ fullAt: state.fullAt, cachedAt, lastPushAt: state.lastPushAt, busy: state.busy, orders: await total('orders'), deals: await total('deals'), longestGap: state.longestGap, gaps: state.gaps })
          return
        }
      }
      if (Date.now() > deadline) {
        state.running = false
        done({ error: `timed out: ${state.deals.size} deals, ${state.orders.size} orders at the subscribers, fullAt ${state.fullAt}, unseen ${state.unseen.size}` })
        return
      }
      setTimeout(poll, 20)
    }
    poll().catch((error) => done({ error: `the page's wait failed: ${error?.message ?? error}` }))
  }, key, Number(process.env.BENCH_PUSH_DEADLINE || 300_000))
  if (!page.error) {
    // the list may still be taking in the last rows
    await waitFor(() => browser.execute(() => window.__pushBench.unseen.size === 0), { what: 'every order push shown', timeout: 60_000 }).catch(() => {})
    Object.assign(page, await browser.execute(() => {
      const s = window.__pushBench
      s.running = false
      return { lagMax: s.lagMax, lags: s.lags, unseen: s.unseen.size, onGrid: s.onGrid, longestGap: s.longestGap, gaps: s.gaps }
    }))
    if (process.env.BENCH_PUSH_MARKS) {
      const marks = await browser.execute(() => ({ marks: window.__perfMarks ?? [], push: window.__perfPush, pushN: window.__perfPushN, t0: window.__pushBench.t0 }))
      await writeFile(process.env.BENCH_PUSH_MARKS, JSON.stringify(marks))
    }
  }
  const traced = trace ? await trace.stop() : null
  const figures = taskFigures(traced ? traced.map(([, , ms]) => ms) : null, page.longestGap)
  if (traced && timeCalls) {
    // from the trace's start, about when the page's timer loop started counting
    const first = Math.min(...traced.map(([, at]) => at))
    console.log(`main-loop tasks over 40 ms [from the burst's start ms, ms]: ${JSON.stringify(traced.filter(([, , ms]) => ms > 40).map(([, at, ms]) => [Math.round((at - first) * 1000), Math.round(ms)]))}`)
  }
  client.child.stdin.end()
  await client.stop()
  if (page.error) throw new Error(page.error)
  if (breakdown) {
    const { parts, flushes, drawn, reads } = await browser.execute((listId) => {
      const host = document.querySelector(`[data-list="${listId}"]`)
      const rows = new Set([...(host?.querySelectorAll('.ag-row') ?? [])].map((row) => row.getAttribute('row-index')))
      return { ...window.__pushBreakdown, drawn: `${rows.size} rows, ${host?.querySelectorAll('.ag-cell').length ?? 0} cells drawn` }
    }, LIST_ID)
    console.log(`grid at the end: ${drawn}`)
    console.log('layout reads in the burst [count, ms]:', JSON.stringify(Object.fromEntries(Object.entries(reads).map(([k, [n, ms]]) => [k, [n, Math.round(ms)]]))))
    console.log('list and grid time [ms] by step:', Object.entries(parts).map(([k, v]) => `${k} ${v.toFixed(0)}`).join('; '))
    console.log(
      'list flushes [start ms, ms, rows after, added, updated, until drawn ms]:',
      JSON.stringify(flushes.map((f) => [f.at, Math.round(f.ms), f.rows, f.added, f.updated, Math.round(f.drawnMs ?? -1)])),
    )
    const steps = {}
    for (const f of flushes) for (const [label, ms] of Object.entries(f.steps ?? {})) (steps[label] ??= []).push(ms)
    const median = (v) => [...v].sort((x, y) => x - y)[Math.floor(v.length / 2)]
    console.log('  flush steps until drawn (median / max ms per flush):', Object.entries(steps).map(([label, v]) => `${label} ${median(v).toFixed(1)}/${Math.max(...v).toFixed(1)}`).join('; '))
  }
  if (timeCalls) {
    const calls = await browser.execute(() => {
      const { calls, t0 } = window.__pushBench
      return calls.concat((window.__mabrintProbe__.marks?.(false) ?? []).map(([start, ms, label]) => [start - t0, ms, label]))
    })
    console.log('page callbacks in the burst:', callTotals(calls))
    const tree = callTree(calls)
    console.log(`stalls over 50 ms [start ms, length ms], the longest callbacks in each (ms, with what they held):`)
    for (const [start, length] of page.gaps) console.log(`  ${stallContents(tree, start, length)}`)
  }
  return {
    ms: Math.max(page.fullAt, page.cachedAt) - placed.sentAtMs,
    visibleMs: page.fullAt - placed.sentAtMs,
    lastPushMs: page.lastPushAt - placed.sentAtMs,
    busyMs: page.busy,
    cachedMs: page.cachedAt - placed.sentAtMs,
    orders: page.orders,
    deals: page.deals,
    longestGap: page.longestGap,
    longestTask: figures.longest,
    tasksOver50: figures.over50,
    lagMax: page.lagMax,
    lags: page.lags,
    unseen: page.unseen,
    onGrid: page.onGrid,
    placeMs: placed.placedAtMs - placed.sentAtMs,
  }
}

async function main() {
  for (const [name, bin] of [['MABRINT_SIM_BIN', process.env.MABRINT_SIM_BIN], ['MABRINT_PUSH_CLIENT', clientBin], ['MABRINT_BIN', process.env.MABRINT_BIN]])
    if (!bin) throw new Error(`${name} is not set`)
  if (!(await portIsFree(CONFIG_PORT))) throw new Error(`port ${CONFIG_PORT} is taken; the page reads the broker list there`)
  const dir = await mkdtemp(join(tmpdir(), 'mabrint-bench-push-'))
  onStop(() => rm(dir, { recursive: true, force: true }))
  const keyText = await demoKeyText()
  TRACE_MISSING = await traceMissing()
  const pushes = ORDERS * 3
  console.log(`push benchmark: ${ORDERS} filled orders, ${pushes} order and deal pushes`)

  // Rounds alternate the two sides; each run gets a fresh simulator, so
  // both see the same book.
  const rounds = []
  for (let round = 1; round <= ROUNDS; round += 1) {
    let sim = await startSim(await benchScenario(dir))
    const link = await runLinkAlone(sim.ports)
    await sim.stop()
    sim = await startSim(await benchScenario(dir))
    const page = await runPage(sim.ports, keyText)
    await sim.stop()
    if (page.orders !== ORDERS || page.deals !== ORDERS)
      throw new Error(`the trade cache holds ${page.orders} orders and ${page.deals} deals, not ${ORDERS} each`)
    if (link.received !== pushes) throw new Error(`the link received ${link.received} pushes, not ${pushes}`)
    rounds.push({ link, page, ratio: page.ms / link.ms })
    console.log(
      `round ${round}: native link alone ${link.ms.toFixed(0)} ms (placing ${link.placeMs.toFixed(0)} ms; batch timer floor ${link.floor.toFixed(2)}x); ` +
        `page core ${page.ms.toFixed(0)} ms (last push in the page ${page.lastPushMs.toFixed(0)} ms, subscribers ${page.visibleMs.toFixed(0)} ms, trade cache ${page.cachedMs.toFixed(0)} ms, ` +
        `placing ${page.placeMs.toFixed(0)} ms); ratio ${(page.ms / link.ms).toFixed(2)}x; main thread busy ${page.busyMs.toFixed(0)} ms until the subscribers had all; ` +
        (TRACE_MISSING ? '' : `longest main-thread task ${page.longestTask.toFixed(0)} ms (${page.tasksOver50} over 50 ms); `) +
        `longest timer gap ${page.longestGap.toFixed(0)} ms; ` +
        `arrival to shown ${page.lagMax.toFixed(0)} ms at most over ${page.lags} order pushes${page.onGrid ? '' : ' (at the subscribers)'}` +
        (page.unseen ? `, ${page.unseen} orders never shown` : ''),
    )
  }
  const median = (values) => [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)]
  const linkMs = median(rounds.map((r) => r.link.ms))
  const pageMs = median(rounds.map((r) => r.page.ms))
  const ratio = median(rounds.map((r) => r.ratio))
  const stall = Math.max(...rounds.map((r) => r.page.longestTask))
  const lag = Math.max(...rounds.map((r) => r.page.lagMax))
  const unseen = rounds.reduce((sum, r) => sum + r.page.unseen, 0)
  console.log(`native link alone (median): ${linkMs.toFixed(0)} ms for ${pushes} pushes`)
  console.log(`page core (median):         ${pageMs.toFixed(0)} ms until all are in the trade cache and at the subscribers`)
  const floor = median(rounds.map((r) => r.link.floor))
  const above = median(rounds.map((r) => r.ratio - r.link.floor))
  console.log(`ratio page/link (median):   ${ratio.toFixed(2)}x`)
  console.log(`batch timer floor (median): ${floor.toFixed(2)}x, the least ratio the ${BATCH_INTERVAL_MS} ms batches allow a page of no cost`)
  console.log(`above the floor (median):   ${above.toFixed(2)} (goal <= 0.3, each round's ratio less its floor)${above <= 0.3 ? '' : '  ABOVE GOAL'}`)
  console.log(`longest main-thread task:   ${stall.toFixed(0)} ms (goal <= 50 ms)${stall <= 50 ? '' : '  ABOVE GOAL'}${TRACE_MISSING ? ' (the timer loop\'s longest gap)' : ''}`)
  if (!TRACE_MISSING) console.log(`longest timer gap:          ${Math.max(...rounds.map((r) => r.page.longestGap)).toFixed(0)} ms`)
  console.log(
    `arrival to shown (longest): ${lag.toFixed(0)} ms (goal <= 1000 ms)${lag <= 1000 && unseen === 0 ? '' : '  ABOVE GOAL'}` +
      (unseen ? `; ${unseen} orders never shown` : ''),
  )
}

try {
  await main()
} catch (error) {
  console.error(`push benchmark failed: ${error.message ?? error}`)
  process.exitCode = 1
} finally {
  await stopAll()
}
