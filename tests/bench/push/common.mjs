// What the page benchmarks share: processes in groups of their own, stopped
// in reverse order; the simulator with the bench account; the logged-in main
// window.
import { spawn } from 'node:child_process'
import { readFile, writeFile } from 'node:fs/promises'
import { createInterface } from 'node:readline'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { switchTo } from '../../e2e/lib/app.js'
import { stopGroup } from '../../e2e/lib/home.js'
import { CONFIG_PORT, emitFrom, loginEvent } from '../../e2e/lib/link.js'
import { waitVisible } from '../../e2e/lib/ui.js'
import { waitFor } from '../../e2e/lib/wait.js'

export const root = fileURLToPath(new URL('../../../', import.meta.url))
export const USER = '900001'
export const PASSWORD = 'bench-900001'
/** The bench account's cache key on 上海中心. */
export const TRADE_KEY = { security: '模拟证券', account: `${USER}_9`, tradeDate: '20250102' }

const stoppers = []
export function onStop(stop) {
  stoppers.push(stop)
}
export async function stopAll() {
  for (const stop of stoppers.splice(0).reverse()) await stop().catch(() => {})
}

// A process in a group of its own; its stdout lines come one by one.
export function start(bin, args, { stdin = 'ignore' } = {}) {
  const child = spawn(bin, args, { detached: true, stdio: [stdin, 'pipe', 'pipe'] })
  let stderr = ''
  child.stderr.on('data', (c) => (stderr += c))
  const exited = new Promise((resolve) => child.once('exit', resolve))
  const lines = []
  const waiting = []
  createInterface({ input: child.stdout }).on('line', (line) => {
    const w = waiting.shift()
    if (w) w.resolve(line)
    else lines.push(line)
  })
  exited.then((code) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`${bin} exited with ${code}: ${stderr.trim()}`))
  })
  const stop = async () => {
    stopGroup(child.pid)
    await Promise.race([exited, new Promise((r) => setTimeout(r, 5_000))])
    stopGroup(child.pid, 'SIGKILL')
  }
  onStop(stop)
  return {
    child,
    stop,
    nextLine: () =>
      lines.length > 0
        ? Promise.resolve(lines.shift())
        : child.exitCode !== null
          ? Promise.reject(new Error(`${bin} exited with ${child.exitCode}: ${stderr.trim()}`))
          : new Promise((resolve, reject) => waiting.push({ resolve, reject })),
  }
}

// The demo scenario with one more account on 上海中心 that can afford every order.
export async function benchScenario(dir) {
  const scenario = JSON.parse(await readFile(join(root, 'sim/scenarios/demo.json'), 'utf8'))
  scenario.accounts.push({
    username: USER,
    password: PASSWORD,
    accountIndex: 9,
    clusters: [1],
    funds: { 1: { buyingPower: 1_000_000_000, withdrawableAmount: 0 } },
    positions: [],
  })
  const file = join(dir, 'scenario.json')
  await writeFile(file, JSON.stringify(scenario))
  return file
}

export async function startSim(scenario) {
  const sim = start(process.env.MABRINT_SIM_BIN, [
    '--config-port', String(CONFIG_PORT),
    '--scenario', scenario,
    '--private-key', join(root, 'sim/keys/demo-rsa-private.pem'),
    '--shared-text', join(root, 'sim/keys/demo-shared-text.txt'),
  ])
  return { ...sim, ports: JSON.parse(await sim.nextLine()) }
}

/** Logs the bench account in and waits in the main window for its link. */
export async function loginMain(browser, ports, keyText) {
  await waitVisible(browser, 'login')
  await emitFrom(browser, 'login', 'login', loginEvent(ports, { username: USER, password: PASSWORD, pubKey: keyText, clusters: [1] }))
  await waitVisible(browser, 'main', true, 60_000)
  await switchTo(browser, 'main')
  // the subscribers go in after the login (a connect starts them afresh)
  await waitFor(() => browser.execute(() => (window.__mabrintProbe__?.connectedClusters() ?? []).length === 1), {
    what: 'the logged-in link',
  })
}

/** The route's screen shown in the main window. */
export async function openRoute(browser, route) {
  await browser.execute((r) => (location.hash = r), route)
  await waitFor(async () => (await browser.execute(() => location.hash)) === route, { what: `the route ${route}` })
}

// Order i of the benches: of the regular channel with statuses both lists
// show, several to a second. Self-contained, as the page is given its source.
export function benchOrder(i) {
  const base = 1_735_779_600
  return {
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
  }
}

// What the bench's page functions share, defined in the page once per
// program: its orders (benchOrder) and the timed hand-over of a list to a grid.
export function defineBench(rows, orderSource) {
  // the page has no module of the bench's: the order function comes as its source
  const order = new Function(`return (${orderSource})`)()
  // The rows to the grid, emptied two frames before, timed until it holds
  // them all.
  const handOver = (grid, data, done) => {
    grid.setGridOption('rowData', [])
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        const t0 = performance.now()
        grid.setGridOption('rowData', data)
        const tick = () => {
          if (grid.getDisplayedRowCount() >= data.length) done({ ms: performance.now() - t0 })
          else requestAnimationFrame(tick)
        }
        requestAnimationFrame(tick)
      }),
    )
  }
  window.__bench__ = { rows, order, id: (i) => String(50_000_000 + i), handOver }
}

// The orders into the trade cache, written in a scattered order.
export function fillCache(key, done) {
  const { rows, order, id } = window.__bench__
  const fill = async () => {
    const slice = 5000
    // a stride prime to the count scatters the writes over the day
    const stride = 7919
    let at = 0
    for (let from = 0; from < rows; from += slice) {
      const records = []
      for (let k = from; k < Math.min(rows, from + slice); k += 1) {
        const i = at
        at = (at + stride) % rows
        records.push([id(i), order(i)])
      }
      await window.__mabrint__.invoke('trade_merge_records', { ...key, section: 'orders', records })
    }
  }
  fill().then(
    () => done({ ok: true }),
    (error) => done({ error: String(error?.message ?? error) }),
  )
}

// The services of a list's grid, reached through the data AG Grid keeps on
// its elements; run in the page (handed over as source), none when not found.
export function gridBeans(listId) {
  const host = document.querySelector(`[data-list="${listId}"]`)
  let beans = null
  for (const element of host ? host.querySelectorAll('*') : []) {
    for (const key of Object.keys(element)) {
      if (!key.startsWith('__AG_')) continue
      for (const value of Object.values(element[key] ?? {})) if (value?.beans?.rowModel) beans = value.beans
    }
    if (beans) break
  }
  return beans
}

// A timer around a method of the grid's, run in the page (handed over as
// source): adds each call's time to parts()[label], and counts the calls of
// labels matching `counted`; `before` runs ahead of the step, outside its
// time, `each` after it.
export function stepTimer(parts, counted) {
  return (target, name, label, each, before) => {
    const original = target?.[name]
    // a method already timed is left as it is, so that running the wrapping again times nothing twice
    if (typeof original !== 'function' || original.benchTimed) return
    target[name] = function (...args) {
      before?.()
      const start = performance.now()
      try {
        return original.apply(this, args)
      } finally {
        const ms = performance.now() - start
        const into = parts()
        into[label] = (into[label] ?? 0) + ms
        if (counted?.test(label)) into[`calls of ${label}`] = (into[`calls of ${label}`] ?? 0) + 1
        each?.(ms, args)
      }
    }
    target[name].benchTimed = true
  }
}

// The redraw of a windowed list's rows in view, in steps: the methods of the
// grid's classes, reached through the instances the grid holds (run in the
// page, handed over as source; again once the grid has rows, as a list
// empty until then has no row or cell to reach them through).
export function wrapRedraw(beans, wrap) {
  if (!beans) return
  const protoOf = (o) => (o ? Object.getPrototypeOf(o) : null)
  const cache = beans.rowModel.infiniteCache
  const block = cache && Object.values(cache.blocks)[0]
  wrap(protoOf(block), 'processServerResult', 'block rows in (nodes take rows, rows refresh)')
  const rowCtrl = beans.rowRenderer.getAllRowCtrls?.()[0] ?? Object.values(beans.rowRenderer.rowCtrlsByRowIndex ?? {})[0]
  wrap(protoOf(rowCtrl), 'refreshRow', 'row refresh')
  wrap(protoOf(rowCtrl), 'onRowRefreshed', 'row classes and styles')
  const cellCtrl = rowCtrl?.getAllCellCtrls?.()[0]
  const cellProto = protoOf(cellCtrl)
  wrap(cellProto, 'refreshCell', 'cell refresh')
  wrap(cellProto, 'updateAndFormatValue', 'cell value and format')
  wrap(cellProto, 'showValue', 'cell shows value')
  wrap(protoOf(beans.cellStyles), 'applyCellUserStyles', 'cell styles')
  wrap(protoOf(beans.cellStyles), 'applyCellClassesFromColDef', 'cell classes')
  wrap(protoOf(beans.cellStyles), 'applyCellClassRules', 'cell class rules')
  const tip = rowCtrl?.getAllCellCtrls?.().find((c) => c.tooltipFeature)?.tooltipFeature
  wrap(protoOf(tip), 'refreshTooltip', 'cell tooltips')
  wrap(beans.rowRenderer, 'redrawAfterModelUpdate', 'rows redrawn after model update')
  for (const name of ['updateContainerHeights', 'workOutFirstAndLastRowsToRender', 'getRowsToRecycle', 'recycleRows', 'destroyRowCtrls', 'updateAllRowCtrls', 'dispatchDisplayedRowsChanged', 'restoreFocusedCell'])
    wrap(beans.rowRenderer, name, `redraw: ${name}`)
  wrap(beans.ctrlsSvc?.getGridBodyCtrl?.(), 'updateRowCount', 'redraw: row count')
  wrap(beans.selectionSvc, 'setNodesSelected', 'nodes selected')
}

// The steps of a grid flush the breakdowns time: the service (a name among
// the grid's beans), its method and the step's label.
export const FLUSH_STEPS = [
  ['rowModel', 'doGrouping', 'group stage'],
  ['rowModel', 'doFilter', 'filter stage'],
  ['rowModel', 'doSort', 'sort stage'],
  ['rowModel', 'doRowsToDisplay', 'rows to display'],
  ['rowModel', 'setRowTopAndRowIndex', 'row tops and indexes'],
  ['selectionSvc', 'updateSelectableAfterGrouping', 'selectable rows'],
  ['colFilter', 'refreshModel', 'column filters'],
  ['selectionSvc', 'getSelectAllState', 'select-all box'],
  ['selectionSvc', 'hasNodesToSelect', 'select-all box'],
  ['rowRenderer', 'redrawAfterModelUpdate', 'drawing rows'],
]

// Marks pushes as shown, run in the page (handed over as source): `unseen`
// holds per row id the [arrival, pushed record] of pushes not yet shown; a
// row shows a push once it holds its sequence or a later one, and every push
// it shows is passed to `shown` with its time since arrival.
export function shownMarker(unseen, shown) {
  const holds = (row, item) => !!row && Number(row.orderSeq) >= Number(item.orderSeq)
  return (id, row, now) => {
    const queue = unseen.get(id)
    if (!queue) return
    let last = -1
    for (let i = queue.length - 1; i >= 0; i -= 1)
      if (holds(row, queue[i][1])) {
        last = i
        break
      }
    for (let i = 0; i <= last; i += 1) shown(now - queue[i][0])
    if (last === queue.length - 1) unseen.delete(id)
    else if (last >= 0) queue.splice(0, last + 1)
  }
}

// In the page: hands `take` each unmerged push where the terminal takes it in,
// as [ms since the epoch, cmd, cluster, id, orderSeq] lists. A build before
// the probe's tap took every push in the page: there a listener of the same
// event stands in.
export function tapPushes(probe, take) {
  if (probe.tapPushes) return probe.tapPushes(take)
  window.__mabrint__.listen('ws_push', (event) => {
    const { cmd, cluster, data } = event.payload ?? {}
    take([[Date.now(), cmd, cluster, data?.id, data?.orderSeq]])
  })
}
