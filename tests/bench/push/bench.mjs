// Page-core push benchmark: the simulator pushes the order and deal updates
// of ORDERS filled orders (3 pushes each: 101 accepted, 102 fill, 101 filled)
// to the logged-in program; measured is the time from placing the orders
// until every order and deal is in the trade cache and has reached the
// page's subscribers, beside the time the native link alone needs to receive
// the same pushes from the same simulator. A timer loop in the page records
// the longest stall of its main thread meanwhile. Run through scripts/bench-push.
import { spawn } from 'node:child_process'
import { readFile, writeFile, mkdtemp, rm } from 'node:fs/promises'
import { createInterface } from 'node:readline'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { switchTo } from '../../e2e/lib/app.js'
import { portIsFree, stopGroup } from '../../e2e/lib/home.js'
import { CONFIG_PORT, demoKeyText, emitFrom, launchWithoutUpdates, loginEvent } from '../../e2e/lib/link.js'
import { waitVisible } from '../../e2e/lib/ui.js'
import { waitFor } from '../../e2e/lib/wait.js'

const root = fileURLToPath(new URL('../../../', import.meta.url))
const ORDERS = Number(process.env.BENCH_PUSH_ORDERS || 6667)
const ROUNDS = Number(process.env.BENCH_PUSH_ROUNDS || 3)
const USER = '900001'
const PASSWORD = 'bench-900001'
const { MABRINT_SIM_BIN: simBin, MABRINT_PUSH_CLIENT: clientBin } = process.env

const stoppers = []
async function stopAll() {
  for (const stop of stoppers.splice(0).reverse()) await stop().catch(() => {})
}

// A process in a group of its own; its stdout lines come one by one.
function start(bin, args, { stdin = 'ignore' } = {}) {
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
  stoppers.push(stop)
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
async function benchScenario(dir) {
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

async function startSim(scenario) {
  const sim = start(simBin, [
    '--config-port', String(CONFIG_PORT),
    '--scenario', scenario,
    '--private-key', join(root, 'sim/keys/demo-rsa-private.pem'),
    '--shared-text', join(root, 'sim/keys/demo-shared-text.txt'),
  ])
  return { ...sim, ports: JSON.parse(await sim.nextLine()) }
}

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
  return { ms: result.doneAtMs - result.sentAtMs, received: result.received, placeMs: result.placedAtMs - result.sentAtMs }
}

// In the main window: a subscriber for orders and deals as a screen would
// have, and a 10 ms timer loop whose longest gap tells the longest stall.
function installPageProbe() {
  const probe = window.__mabrintProbe__
  if (!probe) throw new Error('no subscriber probe in the main window')
  const state = { orders: new Map(), deals: new Set(), maxOrderSeq: 0, maxDealSeq: 0, fullAt: 0, expected: 0, longestGap: 0, gaps: [], t0: 0, last: 0, running: true }
  window.__pushBench = state
  const done = () => {
    if (!state.fullAt && state.expected > 0 && state.deals.size >= state.expected) {
      let filled = 0
      for (const status of state.orders.values()) if (status === 1) filled += 1
      if (filled >= state.expected) state.fullAt = Date.now()
    }
  }
  probe.on('101', 'push-bench-orders', (items) => {
    for (const item of items) {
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
    if (now - state.last > 50) state.gaps.push([Math.round(state.last - state.t0), Math.round(now - state.last)])
    state.last = now
    if (state.running) setTimeout(tick, 10)
  }
  setTimeout(tick, 10)
}

async function runPage(ports, keyText) {
  const app = await launchWithoutUpdates()
  try {
    return await measurePage(app.browser, ports, keyText)
  } finally {
    await app.stop()
  }
}

async function measurePage(browser, ports, keyText) {
  await waitVisible(browser, 'login')
  await emitFrom(browser, 'login', 'login', loginEvent(ports, { username: USER, password: PASSWORD, pubKey: keyText, clusters: [1] }))
  await waitVisible(browser, 'main', true, 60_000)
  await switchTo(browser, 'main')
  // the subscribers go in after the login (a connect starts them afresh)
  await waitFor(() => browser.execute(() => (window.__mabrintProbe__?.connectedClusters() ?? []).length === 1), {
    what: 'the logged-in link',
  })
  // BENCH_PUSH_ROUTE (e.g. "#/setting/system") measures the page core without
  // the live lists of the regular-transaction screen the main window opens on.
  if (process.env.BENCH_PUSH_ROUTE) {
    await browser.execute((r) => (location.hash = r), process.env.BENCH_PUSH_ROUTE)
    await waitFor(async () => (await browser.execute(() => location.hash)) === process.env.BENCH_PUSH_ROUTE, { what: 'the route' })
  }
  await browser.execute(installPageProbe)
  await browser.execute((n) => (window.__pushBench.expected = n), ORDERS)

  const client = await startClient(ports, false)
  // wait for the next stall-free stretch before starting: the login settles first
  await browser.execute(() => new Promise((r) => setTimeout(r, 0)))
  await browser.execute(() => Object.assign(window.__pushBench, { longestGap: 0, gaps: [], t0: performance.now() }))
  client.child.stdin.write('go\n')
  const placed = JSON.parse(await client.nextLine())

  const key = { security: '模拟证券', account: `${USER}_9`, tradeDate: '20250102' }
  // In the page: until the subscribers have it all and the cache's sequence
  // numbers cover the highest ones seen (records are written before them).
  const page = await browser.executeAsync((key, done) => {
    const state = window.__pushBench
    const deadline = Date.now() + 300_000
    const poll = async () => {
      if (state.fullAt) {
        const seq = await window.__mabrint__.invoke('trade_get_sequence', key)
        if (seq.order_seq >= state.maxOrderSeq && seq.deal_seq >= state.maxDealSeq) {
          const cachedAt = Date.now()
          const total = async (section) =>
            (await window.__mabrint__.invoke('trade_query_records', { ...key, section, page: 1, pageSize: 1 })).total
          state.running = false
          done({ fullAt: state.fullAt, cachedAt, orders: await total('orders'), deals: await total('deals'), longestGap: state.longestGap, gaps: state.gaps })
          return
        }
      }
      if (Date.now() > deadline) {
        state.running = false
        done({ error: `timed out: ${state.deals.size} deals, ${state.orders.size} orders at the subscribers` })
        return
      }
      setTimeout(poll, 20)
    }
    poll()
  }, key)
  client.child.stdin.end()
  await client.stop()
  if (page.error) throw new Error(page.error)
  if (process.env.BENCH_PUSH_GAPS) console.log('stalls over 50 ms [start ms, length ms]:', JSON.stringify(page.gaps))
  return {
    ms: Math.max(page.fullAt, page.cachedAt) - placed.sentAtMs,
    visibleMs: page.fullAt - placed.sentAtMs,
    cachedMs: page.cachedAt - placed.sentAtMs,
    orders: page.orders,
    deals: page.deals,
    longestGap: page.longestGap,
    placeMs: placed.placedAtMs - placed.sentAtMs,
  }
}

async function main() {
  for (const [name, bin] of [['MABRINT_SIM_BIN', simBin], ['MABRINT_PUSH_CLIENT', clientBin], ['MABRINT_BIN', process.env.MABRINT_BIN]])
    if (!bin) throw new Error(`${name} is not set`)
  if (!(await portIsFree(CONFIG_PORT))) throw new Error(`port ${CONFIG_PORT} is taken; the page reads the broker list there`)
  const dir = await mkdtemp(join(tmpdir(), 'mabrint-bench-push-'))
  stoppers.push(() => rm(dir, { recursive: true, force: true }))
  const keyText = await demoKeyText()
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
      `round ${round}: native link alone ${link.ms.toFixed(0)} ms (placing ${link.placeMs.toFixed(0)} ms); ` +
        `page core ${page.ms.toFixed(0)} ms (subscribers ${page.visibleMs.toFixed(0)} ms, trade cache ${page.cachedMs.toFixed(0)} ms, ` +
        `placing ${page.placeMs.toFixed(0)} ms); ratio ${(page.ms / link.ms).toFixed(2)}x; longest stall ${page.longestGap.toFixed(0)} ms`,
    )
  }
  const median = (values) => [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)]
  const linkMs = median(rounds.map((r) => r.link.ms))
  const pageMs = median(rounds.map((r) => r.page.ms))
  const ratio = median(rounds.map((r) => r.ratio))
  const stall = Math.max(...rounds.map((r) => r.page.longestGap))
  console.log(`native link alone (median): ${linkMs.toFixed(0)} ms for ${pushes} pushes`)
  console.log(`page core (median):         ${pageMs.toFixed(0)} ms until all are in the trade cache and at the subscribers`)
  console.log(`ratio page/link (median):   ${ratio.toFixed(2)}x (goal <= 3x)${ratio <= 3 ? '' : '  ABOVE GOAL'}`)
  console.log(`longest main-thread stall in the page: ${stall.toFixed(0)} ms (goal <= 100 ms)${stall <= 100 ? '' : '  ABOVE GOAL'}`)
}

try {
  await main()
} catch (error) {
  console.error(`push benchmark failed: ${error.message ?? error}`)
  process.exitCode = 1
} finally {
  await stopAll()
}
