// List benchmark: with ROWS orders in the trade cache (written straight into
// the native cache, in an order unlike the shown one), measured in the main
// window is the time from opening 委托查询, and then from going back to the
// regular-transaction screen (its 当日委托 list), until the list shows every
// order, and until it shows its first rows; beside it, in the same page and
// run, the time the same grid takes to show the same rows handed to it in
// memory. Each round is a fresh program. Run through scripts/bench-push DIR lists.
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { portIsFree } from '../../e2e/lib/home.js'
import { CONFIG_PORT, demoKeyText, launchWithoutUpdates } from '../../e2e/lib/link.js'
import { benchScenario, loginMain, onStop, startSim, stopAll, TRADE_KEY } from './common.mjs'

const ROWS = Number(process.env.BENCH_LIST_ROWS || 100_000)
const ROUNDS = Number(process.env.BENCH_LIST_ROUNDS || 3)
const LISTS = [
  { name: '委托查询', route: '#/account/entrustedquery', id: 'entrust-query' },
  { name: '普通交易 当日委托', route: '#/trade/regular-transaction', id: 'regular-entrust' },
]

// Orders of the regular channel with statuses both lists show, several to a
// second, written in a scattered order.
async function fillCache(browser) {
  await browser.executeAsync(
    async (rows, key, done) => {
      const base = 1_735_779_600
      const order = (i) => ({
        id: 50_000_000 + i,
        xid: 60_000_000 + i,
        code: String(600000 + (i % 900)).padStart(6, '0'),
        name: '测试',
        side: 1 + (i % 2),
        market: 1,
        priceType: 2,
        price: 10_000 + (i % 5000),
        quantity: 100 * (1 + (i % 10)),
        status: i % 6,
        briefStatus: 1,
        businessType: 1,
        channel: 1,
        entrustTime: base + Math.floor(i / 4),
        totalDealQuantity: 0,
        totalDealMoney: 0,
        avgPrice: 0,
        leftQuantity: 100,
        cancelQuantity: 0,
        cancelTime: 0,
        cancelXid: '',
        error: '',
        errorId: '',
        orderSeq: i + 1,
      })
      try {
        const slice = 5000
        // a stride prime to the count scatters the writes over the day
        const stride = 7919
        let at = 0
        for (let from = 0; from < rows; from += slice) {
          const records = []
          for (let k = from; k < Math.min(rows, from + slice); k += 1) {
            const i = at
            at = (at + stride) % rows
            records.push([String(50_000_000 + i), order(i)])
          }
          await window.__mabrint__.invoke('trade_merge_records', { ...key, section: 'orders', records })
        }
        done({ ok: true })
      } catch (error) {
        done({ error: String(error?.message ?? error) })
      }
    },
    ROWS,
    TRADE_KEY,
  )
}

// Opens the route and times, frame by frame, until the list's grid shows
// any rows and until it shows all of them; then checks their order.
function openAndTime(route, listId, expected, done) {
  const probe = window.__mabrintProbe__
  const t0 = performance.now()
  location.hash = route
  let firstAt = 0
  const tick = () => {
    const now = performance.now()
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
      done({ firstMs: firstAt - t0, fullMs: now - t0, shown, sorted })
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
function baselineTime(listId, expected, done) {
  const grid = window.__mabrintProbe__.grid(listId)
  const rows = []
  grid.forEachNodeAfterFilterAndSort((node) => rows.push(node.data))
  grid.setGridOption('rowData', [])
  // two frames for the empty grid to settle
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      const t0 = performance.now()
      grid.setGridOption('rowData', rows)
      const tick = () => {
        const now = performance.now()
        if (grid.getDisplayedRowCount() >= expected) {
          done({ ms: now - t0 })
          return
        }
        requestAnimationFrame(tick)
      }
      requestAnimationFrame(tick)
    }),
  )
}

async function runRound(ports, keyText) {
  const app = await launchWithoutUpdates()
  try {
    const { browser } = app
    await loginMain(browser, ports, keyText)
    const filled = await fillCache(browser)
    if (filled?.error) throw new Error(`filling the cache failed: ${filled.error}`)
    const results = []
    for (const list of LISTS) {
      const ours = await browser.executeAsync(openAndTime, list.route, list.id, ROWS)
      if (ours.error) throw new Error(ours.error)
      if (ours.shown !== ROWS || !ours.sorted) throw new Error(`${list.name}: ${ours.shown} rows, sorted: ${ours.sorted}`)
      const baseline = await browser.executeAsync(baselineTime, list.id, ROWS)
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
  for (let round = 1; round <= ROUNDS; round += 1) {
    const sim = await startSim(await benchScenario(dir))
    const results = await runRound(sim.ports, keyText)
    await sim.stop()
    for (const { list, ours, baseline } of results) {
      byList.get(list.name).push({ ours, baseline, ratio: ours.fullMs / baseline.ms })
      console.log(
        `round ${round}, ${list.name}: first rows ${ours.firstMs.toFixed(0)} ms, all rows sorted ${ours.fullMs.toFixed(0)} ms; ` +
          `grid handed the rows ${baseline.ms.toFixed(0)} ms; ratio ${(ours.fullMs / baseline.ms).toFixed(2)}x`,
      )
    }
  }
  const median = (values) => [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)]
  for (const [name, runs] of byList) {
    const first = median(runs.map((r) => r.ours.firstMs))
    const full = median(runs.map((r) => r.ours.fullMs))
    const base = median(runs.map((r) => r.baseline.ms))
    const ratio = median(runs.map((r) => r.ratio))
    const short = ratio <= 2 && first < base ? '' : '  ABOVE GOAL'
    console.log(
      `${name} (median): ours ${full.toFixed(0)} ms (first rows ${first.toFixed(0)} ms) / baseline ${base.toFixed(0)} ms / ` +
        `ratio ${ratio.toFixed(2)}x (goal <= 2x, first rows before the baseline)${short}`,
    )
  }
}

try {
  await main()
} catch (error) {
  console.error(`list benchmark failed: ${error.message ?? error}`)
  process.exitCode = 1
} finally {
  await stopAll()
}
