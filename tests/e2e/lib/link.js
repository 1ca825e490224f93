import { readFile, writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before } from 'node:test'
import { invokeIn, switchTo } from './app.js'
import { freePort, portIsFree } from './home.js'
import { simBinary, startSim } from './sim.js'
import { launch, waitVisible } from './ui.js'
import { waitFor } from './wait.js'

// The page's broker-configuration address is fixed at build time to port 1004.
export const CONFIG_PORT = 1004

// Why the simulator cannot serve the page here, or null when it can.
export async function simUnavailable() {
  if (!simBinary()) return 'no simulator executable (set MABRINT_SIM_BIN)'
  if (!(await portIsFree(CONFIG_PORT)))
    return `port ${CONFIG_PORT} (the page's broker-configuration port) is taken by another program`
  return null
}

// One program run in a home of its own whose update server cannot be
// reached, so that no update check holds the login up.
export async function launchWithoutUpdates({ home } = {}) {
  const closedPort = await freePort()
  return launch(
    (h) => writeFile(join(h.dataDir, 'endpoints.json'), JSON.stringify([`http://127.0.0.1:${closedPort}/latest.json`])),
    { home },
  )
}

export const KEY_FILE = fileURLToPath(new URL('../../../sim/keys/demo-rsa-public.pem', import.meta.url))

// Registers the file's before and after hooks: the simulator serving the
// page, one program run with its login window shown. The returned object is
// filled in by `before`; `guard(t)` skips a test when the simulator cannot run.
// `scenario` gives the path of another scenario than the demo's.
export function simAndApp({ scenario } = {}) {
  const ctx = {
    sim: null,
    app: null,
    skipReason: null,
    guard(t) {
      if (ctx.skipReason) t.skip(ctx.skipReason)
      return !ctx.skipReason
    },
  }
  before(async () => {
    ctx.skipReason = await simUnavailable()
    if (ctx.skipReason) return
    ctx.sim = await startSim({ configPort: CONFIG_PORT, ...(scenario ? { scenario: await scenario() } : {}) })
    ctx.app = await launchWithoutUpdates()
    await waitVisible(ctx.app.browser, 'login')
  })
  after(async () => {
    await ctx.app?.stop()
    await ctx.sim?.stop()
  })
  return ctx
}

// The key text as the login form carries it: the PEM without its markers and
// white space.
export async function demoKeyText() {
  const pem = await readFile(KEY_FILE, 'utf8')
  return pem.replace(/-----(?:BEGIN|END) [^-]*-----/g, '').replace(/\s+/g, '')
}

// One call of the simulator's control interface; rejects on a status other than 200.
export async function control(ports, method, path, body) {
  const response = await fetch(`http://127.0.0.1:${ports.control}${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await response.text()
  if (response.status !== 200) throw new Error(`${method} ${path}: ${response.status} ${text}`)
  return text ? JSON.parse(text) : null
}

export const connections = (ports) => control(ports, 'GET', '/control/connections')

// What the terminal sent to one cluster, decrypted by the simulator.
export async function received(ports, cluster) {
  return (await control(ports, 'GET', `/control/received?cluster=${cluster}`)).entries
}

// The requests of one command the terminal sent to both clusters, in order.
export async function sentRequests(ports, cmd) {
  const entries = []
  for (const cluster of [1, 2]) entries.push(...(await received(ports, cluster)).filter((e) => e.kind === 'request' && e.cmd === cmd))
  return entries.sort((a, b) => a.seq - b.seq)
}

// Sends a page event from a window, as that window's page would.
export async function emitFrom(browser, label, event, payload) {
  await switchTo(browser, label)
  await browser.execute((e, p) => window.__mabrint__.emit(e, p), event, payload)
}

// The "login" event of the login window for the demo broker 模拟证券 (id 1)
// on the given clusters of the simulator.
export function loginEvent(ports, { username, password, pubKey, clusters, securityId = 1, securityName = '模拟证券' }) {
  const names = { 1: '模拟上海站点', 2: '模拟深圳站点' }
  const sites = clusters.map((cluster) => {
    const port = ports[`cluster${cluster}`]
    return {
      cluster,
      siteValue: `${securityId}:127.0.0.1:${port}`,
      url: `127.0.0.1:${port}`,
      siteName: `${names[cluster]}(127.0.0.1:${port})`,
    }
  })
  return {
    loginForm: { securityName, securityId, username, password, pubKey },
    url: sites[0].url,
    siteName: sites[0].siteName,
    clusters,
    sites,
  }
}

// Records every "app-login" answer the main window sends, in the login window.
export async function recordAppLogin(browser) {
  await switchTo(browser, 'login')
  await browser.execute(() => {
    window.__linkE2E = window.__linkE2E ?? { appLogin: [] }
    if (window.__linkE2E.appLoginListener === undefined)
      window.__linkE2E.appLoginListener = window.__mabrint__.listen('app-login', (e) => window.__linkE2E.appLogin.push(e.payload))
    window.__linkE2E.appLogin.length = 0
  })
}

export async function appLoginAnswers(browser) {
  await switchTo(browser, 'login')
  return browser.execute(() => window.__linkE2E.appLogin.slice())
}

// Subscribes a collector in the main window to the link client's deliveries
// of each command (through the probe of driven sessions).
export async function collect(browser, cmds) {
  await switchTo(browser, 'main')
  await browser.execute((list) => {
    const probe = window.__mabrintProbe__
    if (!probe) throw new Error('no subscriber probe in the main window')
    window.__linkE2E = { seen: {} }
    for (const cmd of list) {
      window.__linkE2E.seen[cmd] = []
      probe.on(cmd, `e2e-${cmd}`, (value) => window.__linkE2E.seen[cmd].push(value))
    }
  }, cmds)
}

export async function collected(browser) {
  await switchTo(browser, 'main')
  return browser.execute(() => JSON.parse(JSON.stringify(window.__linkE2E?.seen ?? {})))
}

export async function pageClusters(browser) {
  await switchTo(browser, 'main')
  return browser.execute(() => window.__mabrintProbe__.connectedClusters())
}

// The page's log file of today (local date) in the app's data folder.
export async function readDayLog(dataDir, name) {
  const now = new Date()
  const day = `${now.getFullYear()}${String(now.getMonth() + 1).padStart(2, '0')}${String(now.getDate()).padStart(2, '0')}`
  return readFile(join(dataDir, 'log', day, name), 'utf8').catch(() => '')
}

export function waitForLog(dataDir, name, predicate, what) {
  return waitFor(async () => {
    const text = await readDayLog(dataDir, name)
    return predicate(text) ? text : null
  }, { what })
}

// Saves the given accounts as the login settings window does, stores the
// site choice, and logs `username` in on `clusters` through the "login"
// event; resolves once the main window's frame is up. `setting` (optional) is
// stored first: the login reads the settings.
export async function logInThroughEvent(browser, ports, { username, password, pubKey, clusters, accounts, setting }) {
  await emitFrom(browser, 'login-setting', 'save-settings', { security: 1, account: username, accounts })
  const event = loginEvent(ports, { username, password, pubKey, clusters })
  const stored = await invokeIn(browser, 'login', 'db_set', { key: 'currentSite', value: event.sites.map((s) => s.siteValue) })
  if (!stored.ok) throw new Error(String(stored.value))
  if (setting) {
    const saved = await invokeIn(browser, 'login', 'db_set', { key: 'setting', value: setting })
    if (!saved.ok) throw new Error(String(saved.value))
  }
  await recordAppLogin(browser)
  await emitFrom(browser, 'login', 'login', event)
  await waitFor(async () => (await appLoginAnswers(browser)).some((a) => a.type === 'success'), { what: 'the login' })
  await waitVisible(browser, 'main')
  await switchTo(browser, 'main')
  await waitFor(async () => (await browser.$('.main-layout')).isExisting(), { what: 'the frame' })
}
