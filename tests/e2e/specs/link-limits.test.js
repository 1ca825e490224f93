// Time limits of the native side as the login meets them: a broker-
// configuration host that accepts and never answers, and a trading site whose
// WebSocket handshake is answered only after the page has given up.
import assert from 'node:assert/strict'
import { createServer } from 'node:net'
import { after, before, describe, it } from 'node:test'
import { invokeIn, switchTo } from '../lib/app.js'
import {
  CONFIG_PORT,
  appLoginAnswers,
  connections,
  control,
  demoKeyText,
  emitFrom,
  launchWithoutUpdates,
  loginEvent,
  recordAppLogin,
  sentRequests,
  simAndApp,
} from '../lib/link.js'
import { logInDemo } from '../lib/trading.js'
import { portIsFree } from '../lib/home.js'
import { simBinary, startSim } from '../lib/sim.js'
import { click, waitVisible, withScreenPicture } from '../lib/ui.js'
import { waitFor } from '../lib/wait.js'

// The native fetch gives up after 10 s in all; some room for a loaded machine.
const FETCH_LIMIT_MS = 10_000
const SLACK_MS = 5_000

// Accepts connections and reads them, never answering.
function stallingServer(port) {
  const sockets = new Set()
  const server = createServer((socket) => {
    sockets.add(socket)
    socket.on('close', () => sockets.delete(socket))
    socket.on('error', () => {})
  })
  return new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, '127.0.0.1', () =>
      resolve({
        open: () => sockets.size,
        stop: () =>
          new Promise((done) => {
            for (const s of sockets) s.destroy()
            server.close(() => done())
          }),
      }),
    )
  })
}

describe('a broker-configuration host that accepts and never answers', () => {
  let stalling
  let app
  let skipReason = null

  before(async () => {
    if (!(await portIsFree(CONFIG_PORT))) {
      skipReason = `port ${CONFIG_PORT} (the page's broker-configuration port) is taken by another program`
      return
    }
    stalling = await stallingServer(CONFIG_PORT)
    app = await launchWithoutUpdates()
    await waitVisible(app.browser, 'login')
  })
  after(async () => {
    await app?.stop()
    await stalling?.stop()
  })

  it('fails the fetch within its limit with its text, and the login window stays usable', async (t) => {
    if (skipReason) return t.skip(skipReason)
    const { browser } = app
    await withScreenPicture('link-limits-broker-stall', async () => {
      const url = `http://127.0.0.1:${CONFIG_PORT}/security.json`
      const began = Date.now()
      const outcome = await invokeIn(browser, 'login', 'fetch_securities', { url })
      const took = Date.now() - began
      assert.equal(outcome.ok, false)
      assert.equal(outcome.value, `请求券商配置失败: 请求超时（10 s） for url (${url})`)
      assert.ok(took >= FETCH_LIMIT_MS - 1_000 && took < FETCH_LIMIT_MS + SLACK_MS, `took ${took} ms`)
      // The login window's own fetch has given up too: it says why, and with
      // no stored list it offers the broker settings, which open.
      await switchTo(browser, 'login')
      await waitFor(
        async () =>
          (await browser.execute(() => document.querySelector('[data-test="broker-fetch-error"]')?.textContent ?? '')).includes(
            '请求券商配置失败',
          ),
        { what: 'the broker-list failure on the login screen', timeout: FETCH_LIMIT_MS + SLACK_MS },
      )
      await waitFor(async () => (await browser.$('.click-layer[data-opens="broker"]')).isDisplayed(), {
        what: 'the broker settings offer',
      })
      await click(browser, '.click-layer[data-opens="broker"]')
      await waitVisible(browser, 'login-setting')
    })
  })
})

describe('a site whose WebSocket handshake is answered past the time limit', () => {
  let sim
  let app
  let skipReason = null

  before(async () => {
    if (!simBinary()) skipReason = 'no simulator executable (set MABRINT_SIM_BIN)'
    else if (!(await portIsFree(CONFIG_PORT))) skipReason = `port ${CONFIG_PORT} is taken by another program`
    if (skipReason) return
    sim = await startSim({ configPort: CONFIG_PORT })
    app = await launchWithoutUpdates()
    await waitVisible(app.browser, 'login')
  })
  after(async () => {
    await app?.stop()
    await sim?.stop()
  })

  it('gives up on that site at the limit and keeps no connection to it', async (t) => {
    if (skipReason) return t.skip(skipReason)
    const { browser } = app
    await withScreenPicture('link-limits-late-handshake', async () => {
      const ports = sim.ports
      // Answered 14 s after the connect: the page waits 10 s, the native side as long.
      await control(ports, 'POST', '/control/handshake-delay', { cluster: 2, delayMs: 14_000 })
      await recordAppLogin(browser)
      const keyText = await demoKeyText()
      const began = Date.now()
      await emitFrom(browser, 'login', 'login', loginEvent(ports, { username: '100001', password: 'demo123', pubKey: keyText, clusters: [1, 2] }))
      const answers = await waitFor(
        async () => {
          const all = await appLoginAnswers(browser)
          return all.some((a) => a.type !== 'loading') ? all : null
        },
        { timeout: 30_000, what: 'the login outcome' },
      )
      const took = Date.now() - began
      assert.ok(took >= 9_000, `the login ended after ${took} ms, before the limit`)
      assert.ok(took < 14_000, `the login waited ${took} ms, for the late handshake`)

      // Whether it went on with the other centre or failed with its text, the
      // late site never becomes a connection: once its answer was due, the
      // simulator holds no connection of cluster 2 and the link counts none.
      const outcome = answers.find((a) => a.type !== 'loading')
      assert.ok(['success', 'catch-error', 'error'].includes(outcome.type), JSON.stringify(outcome))
      if (outcome.type !== 'success') assert.ok(String(outcome.error ?? outcome.message ?? '').length > 0, JSON.stringify(outcome))
      const label = outcome.type === 'success' ? 'main' : 'login'
      await waitFor(async () => Date.now() - began > 15_000 && (await connections(ports)).every((c) => c.cluster !== 2), {
        timeout: 30_000,
        what: 'no connection of cluster 2 after its late answer',
      })
      const connected = await invokeIn(browser, label, 'ws_is_connected', { cluster: 2 })
      assert.deepEqual(connected, { ok: true, value: false })
    })
  })
})

// A server that stops reading while large requests queue up: an order behind
// them times out with "请求超时" while still in the terminal's queue, and must
// never reach the server once it reads again.
describe('a request that timed out while still queued', () => {
  const ctx = simAndApp()
  const ORDER = { code: '600000', market: 1, side: 1, priceType: 2, price: 85000, quantity: 100 }
  const LARGE = 16
  const holdReads = (held) => control(ctx.sim.ports, 'POST', '/control/hold-reads', { cluster: 1, held })

  it('is never sent after its time-out', (t) =>
    ctx.guard(t) &&
    withScreenPicture('link-limits-queued-timeout', async () => {
      const { browser } = ctx.app
      const ports = ctx.sim.ports
      await logInDemo(browser, ports, await demoKeyText(), [1])
      const laterBefore = (await sentRequests(ports, '15')).length
      await holdReads(true)
      await switchTo(browser, 'main')
      // 16 MiB in all: more than the sockets hold, so the writer is stuck.
      await browser.execute((count) => {
        const pad = 'x'.repeat(1 << 20)
        for (let i = 0; i < count; i++) void window.__mabrint__.invoke('ws_request', { cmd: '22', data: { pad }, cluster: 1 }).catch(() => {})
      }, LARGE)
      await waitFor(async () => (await invokeIn(browser, 'main', 'ws_get_pending_requests_count', { cluster: 1 })).value >= LARGE, {
        what: 'the large requests waiting',
      })
      const placed = await invokeIn(browser, 'main', 'ws_request', { cmd: '10', data: ORDER, cluster: 1 })
      assert.deepEqual(placed, { ok: false, value: '请求超时' })

      await holdReads(false)
      // Anything still queued would go out ahead of a later request.
      await waitFor(
        async () => {
          await invokeIn(browser, 'main', 'ws_request', { cmd: '15', data: {}, cluster: 1 })
          return (await sentRequests(ports, '15')).length > laterBefore
        },
        { what: 'a later request read by the server', timeout: 60_000 },
      )
      assert.deepEqual(await sentRequests(ports, '10'), [], 'the order that timed out reached the server')
    }))
})
