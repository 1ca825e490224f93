// List benchmark: with ROWS orders in the trade cache (written straight into
// the native cache, in an order unlike the shown one), measured in the main
// window is the time from opening 委托查询, and then from going back to the
// regular-transaction screen (its 当日委托 list), until the list shows every
// order, and until it shows its first rows. The lists hold only the rows in
// view; the baseline is a program whose lists have the grid handed every row
// (asked for through the page's driven-only switch): there the same lists are
// opened too, and then each grid is timed showing the same rows handed to it
// in memory. The list opened first is also compared like for like: with its
// grid in a fresh program handed the rows as its first long list. Each round
// is three fresh programs. Run through scripts/bench-push DIR lists.
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { portIsFree } from '../../e2e/lib/home.js'
import { CONFIG_PORT, demoKeyText, launchWithoutUpdates } from '../../e2e/lib/link.js'
import { switchTo } from '../../e2e/lib/app.js'
import { waitVisible } from '../../e2e/lib/ui.js'
import { benchOrder, benchScenario, defineBench, fillCache, loginMain, onStop, startSim, stopAll, TRADE_KEY } from './common.mjs'

const ROWS = Number(process.env.BENCH_LIST_ROWS || 100_000)
const ROUNDS = Number(process.env.BENCH_LIST_ROUNDS || 3)
// BENCH_LIST_BREAKDOWN=1: each opening's marked steps and long frames
const BREAKDOWN = !!process.env.BENCH_LIST_BREAKDOWN
// BENCH_LIST_BEFORE=DIR: another build's windowed lists in the same rounds, taking turns
const BEFORE = process.env.BENCH_LIST_BEFORE ? resolve(process.env.BENCH_LIST_BEFORE, 'src/shell/mabrint') : ''
// the whole sorted list within this many times the grid handed the rows
const GOAL = 1.5
const LISTS = [
  { name: '委托查询', route: '#/account/entrustedquery', id: 'entrust-query' },
  { name: '普通交易 当日委托', route: '#/trade/regular-transaction', id: 'regular-entrust' },
]

// Opens the route and times, frame by frame, until the list's grid shows
// any rows and until it shows all of them; then checks their order. With
// `breakdown` it also returns, in ms from the start, the page's marked steps
// (the cache reads, the list's model, the grid's rows and blocks) and every
// frame gap over 30 ms.
function openAndTime(route, listId, expected, breakdown, done) {
  const probe = window.__mabrintProbe__
  const gaps = []
  probe.steps?.()
  const t0 = performance.now()
  location.hash = route
  let firstAt = 0
  let last = t0
  const tick = () => {
    const now = performance.now()
    if (now - last > 30) gaps.push([last - t0, now - last])
    last = now
    const grid = probe.grid(listId)
    const shown = grid ? grid.getDisplayedRowCount() : 0
    // rows under the loading overlay are not shown yet
    if (shown > 0 && !firstAt && grid.getGridOption('loading') !== true) firstAt = now
    if (shown >= expected) {
      let sorted = true
      let previous = Infinity
      grid.forEachNodeAfterFilterAndSort((node) => {
        const t = Number(node.data.entrustTime)
        if (t > previous) sorted = false
        previous = t
      })
      const breakdownOf = () => ({
        marks: (probe.steps?.() ?? []).map(([name, detail, at]) => [name, detail, Math.round(at - t0)]),
        gaps: gaps.map(([at, ms]) => [Math.round(at), Math.round(ms)]),
      })
      done({ firstMs: firstAt - t0, fullMs: now - t0, shown, sorted, steps: breakdown ? breakdownOf() : null })
      return
    }
    if (now - t0 > 300_000) {
      done({ error: `${listId} shows ${shown} of ${expected} rows after 300 s` })
      return
    }
    requestAnimationFrame(tick)
  }
  requestAnimationFrame(tick)
}

// The same grid, emptied, handed the rows it shows in one go.
function baselineTime(listId, done) {
  const grid = window.__mabrintProbe__.grid(listId)
  const rows = []
  grid.forEachNodeAfterFilterAndSort((node) => rows.push(node.data))
  window.__bench__.handOver(grid, rows, done)
}

// The like-for-like baseline of a list opened first: in a fresh program, the
// list's grid, empty, handed the rows the list shows (newest first, as the
// page completes them) as its first long list. A grid's first long list costs
// it more than its later ones (the engine has not yet compiled its code for
// them, nor grown its heap), and the list opened first pays that in its time.
function freshBaselineTime(route, listId, account, done) {
  const probe = window.__mabrintProbe__
  const { rows, order, id, handOver } = window.__bench__
  location.hash = route
  const started = performance.now()
  const ready = () => {
    const grid = probe.grid(listId)
    // the list's own (empty) load is over before the rows are handed over
    if (!grid || grid.getGridOption('loading') === true) {
      if (performance.now() - started > 60_000) done({ error: `${listId} did not come up in a fresh program` })
      else requestAnimationFrame(ready)
      return
    }
    if (grid.getDisplayedRowCount() > 0) {
      done({ error: `${listId} is not empty in a fresh program` })
      return
    }
    const data = []
    for (let i = rows - 1; i >= 0; i -= 1) data.push({ ...order(i), id: id(i), _account: account, _cluster: 1 })
    handOver(grid, data, done)
  }
  requestAnimationFrame(ready)
}

// Logs in with the order lists windowed or, for the baselines, handed every row.
async function loginAs(browser, ports, keyText, grid) {
  await waitVisible(browser, 'login')
  await switchTo(browser, 'login')
  await browser.execute((on) => (on ? localStorage.setItem('mabrint.gridLists', '1') : localStorage.removeItem('mabrint.gridLists')), grid)
  await loginMain(browser, ports, keyText)
}

async function runFreshBaseline(ports, keyText, list) {
  const app = await launchWithoutUpdates()
  try {
    const { browser } = app
    await loginAs(browser, ports, keyText, true)
    await browser.execute(defineBench, ROWS, String(benchOrder))
    const fresh = await browser.executeAsync(freshBaselineTime, list.route, list.id, TRADE_KEY.account)
    if (fresh.error) throw new Error(fresh.error)
    return fresh
  } finally {
    await app.stop()
  }
}

async function runRound(ports, keyText, grid, bin = process.env.MABRINT_BIN) {
  const ownBin = process.env.MABRINT_BIN
  process.env.MABRINT_BIN = bin
  const app = await launchWithoutUpdates().finally(() => (process.env.MABRINT_BIN = ownBin))
  try {
    const { browser } = app
    await loginAs(browser, ports, keyText, grid)
    await browser.execute(defineBench, ROWS, String(benchOrder))
    const filled = await browser.executeAsync(fillCache, TRADE_KEY)
    if (filled?.error) throw new Error(`filling the cache failed: ${filled.error}`)
    const results = []
    for (const list of LISTS) {
      const ours = await browser.executeAsync(openAndTime, list.route, list.id, ROWS, BREAKDOWN)
      if (ours.error) throw new Error(ours.error)
      if (ours.shown !== ROWS || !ours.sorted) throw new Error(`${list.name}: ${ours.shown} rows, sorted: ${ours.sorted}`)
      const baseline = grid ? await browser.executeAsync(baselineTime, list.id) : null
      results.push({ list, ours, baseline })
    }
    return results
  } finally {
    await app.stop()
  }
}

async function main() {
  for (const name of ['MABRINT_BIN', 'MABRINT_SIM_BIN']) if (!process.env[name]) throw new Error(`${name} is not set`)
  if (!(await portIsFree(CONFIG_PORT))) throw new Error(`port ${CONFIG_PORT} is taken; the page reads the broker list there`)
  const dir = await mkdtemp(join(tmpdir(), 'mabrint-bench-lists-'))
  onStop(() => rm(dir, { recursive: true, force: true }))
  const keyText = await demoKeyText()
  console.log(`list benchmark: ${ROWS} cached orders`)
  const byList = new Map(LISTS.map((l) => [l.name, []]))
  const beforeByList = new Map(LISTS.map((l) => [l.name, []]))
  for (let round = 1; round <= ROUNDS; round += 1) {
    const sim = await startSim(await benchScenario(dir))
    // the other build's lists go first in every other round
    const beforeFirst = BEFORE && round % 2 === 1 ? await runRound(sim.ports, keyText, false, BEFORE) : null
    const results = await runRound(sim.ports, keyText, false)
    const before = beforeFirst ?? (BEFORE ? await runRound(sim.ports, keyText, false, BEFORE) : null)
    const inGrid = await runRound(sim.ports, keyText, true)
    const fresh = await runFreshBaseline(sim.ports, keyText, LISTS[0])
    await sim.stop()
    for (const [index, { list, ours }] of results.entries()) {
      const { ours: gridOurs, baseline } = inGrid[index]
      // The list opened first is compared with a fresh program's grid, the
      // later one with the same page's (both then past their first long list).
      const like = index === 0 ? fresh : baseline
      const run = { ours, gridOurs, baseline, like, ratio: ours.fullMs / baseline.ms, likeRatio: ours.fullMs / like.ms }
      byList.get(list.name).push(run)
      console.log(
        `round ${round}, ${list.name}: first rows ${ours.firstMs.toFixed(0)} ms, all rows sorted ${ours.fullMs.toFixed(0)} ms ` +
          `(the list handed to the grid: first rows ${gridOurs.firstMs.toFixed(0)} ms, all ${gridOurs.fullMs.toFixed(0)} ms); ` +
          `grid handed the rows ${baseline.ms.toFixed(0)} ms in the same page (ratio ${run.ratio.toFixed(2)}x)` +
          (index === 0 ? `, ${fresh.ms.toFixed(0)} ms as a fresh program's first list (ratio ${run.likeRatio.toFixed(2)}x)` : ''),
      )
      if (ours.steps) printSteps('this build', ours.steps)
      if (!before) continue
      const other = before[index].ours
      const otherRun = { ours: other, ratio: other.fullMs / baseline.ms, likeRatio: other.fullMs / like.ms }
      beforeByList.get(list.name).push(otherRun)
      console.log(
        `round ${round}, ${list.name}, the other build${beforeFirst ? ' (run first)' : ''}: first rows ${other.firstMs.toFixed(0)} ms, ` +
          `all rows sorted ${other.fullMs.toFixed(0)} ms (ratio ${otherRun.likeRatio.toFixed(2)}x like for like, ${otherRun.ratio.toFixed(2)}x the same page)`,
      )
      if (other.steps) printSteps('the other build', other.steps)
    }
  }
  const median = (values) => [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)]
  for (const [index, [name, runs]] of [...byList].entries()) {
    const first = median(runs.map((r) => r.ours.firstMs))
    const full = median(runs.map((r) => r.ours.fullMs))
    const base = median(runs.map((r) => r.baseline.ms))
    const like = median(runs.map((r) => r.like.ms))
    const ratio = median(runs.map((r) => r.ratio))
    const likeRatio = median(runs.map((r) => r.likeRatio))
    const gridFull = median(runs.map((r) => r.gridOurs.fullMs))
    const short = likeRatio <= GOAL && first < like ? '' : '  ABOVE GOAL'
    // The goal's own baseline is the same page's grid: a first list past the
    // goal against it is said so, whatever the like-for-like ratio.
    const samePage = index === 0 && (ratio > GOAL || first >= base) ? '  ABOVE GOAL against the same page' : ''
    const against =
      index === 0
        ? `baseline ${like.toFixed(0)} ms as a fresh program's first list / ratio ${likeRatio.toFixed(2)}x; ` +
          `against the same page's grid (${base.toFixed(0)} ms, past its first long list) ${ratio.toFixed(2)}x`
        : `baseline ${base.toFixed(0)} ms in the same page / ratio ${ratio.toFixed(2)}x`
    console.log(
      `${name} (median): ours ${full.toFixed(0)} ms (first rows ${first.toFixed(0)} ms; the list handed to the grid ${gridFull.toFixed(0)} ms) / ${against} ` +
        `(goal <= ${GOAL}x, first rows before the baseline)${short}${samePage}`,
    )
    const others = beforeByList.get(name)
    if (others.length > 0)
      console.log(
        `${name}, the other build (median): ${median(others.map((r) => r.ours.fullMs)).toFixed(0)} ms (first rows ` +
          `${median(others.map((r) => r.ours.firstMs)).toFixed(0)} ms) / ratio ${median(others.map((r) => r.likeRatio)).toFixed(2)}x like for like, ` +
          `${median(others.map((r) => r.ratio)).toFixed(2)}x the same page; this build ${likeRatio.toFixed(2)}x, ${ratio.toFixed(2)}x (${BEFORE})`,
      )
  }
}

// An opening's steps, in ms from the route's change: the page's marks (the
// status filter of a read, the list of a grid step) and long frames.
function printSteps(label, { marks, gaps }) {
  console.log(`  ${label} steps: ${marks.map(([name, detail, at]) => `${at} ${name} (${detail})`).join('; ') || 'none marked'}`)
  console.log(`  ${label} frames over 30 ms (at, ms): ${gaps.map(([at, ms]) => `${at}+${ms}`).join(' ')}`)
}

try {
  await main()
} catch (error) {
  console.error(`list benchmark failed: ${error.message ?? error}`)
  process.exitCode = 1
} finally {
  await stopAll()
}
