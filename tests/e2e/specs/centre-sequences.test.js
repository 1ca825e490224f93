// Both centres of the demo account share one cache key (same account index
// and trade day). Each must sync from its own numbers: after a restart, the
// centre with the lower numbers still gets back what it missed meanwhile.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { invokeIn } from '../lib/app.js'
import {
  CONFIG_PORT,
  appLoginAnswers,
  control,
  demoKeyText,
  emitFrom,
  launchWithoutUpdates,
  loginEvent,
  recordAppLogin,
  simUnavailable,
} from '../lib/link.js'
import { startSim } from '../lib/sim.js'
import { waitVisible, withScreenPicture } from '../lib/ui.js'
import { waitFor } from '../lib/wait.js'

// The demo scenario's trade day and the account index of 100001 on both centres.
const KEY = { security: '模拟证券', account: '100001_1', tradeDate: '20250102' }

let sim
let skipReason = null
let keyText
const running = new Set()

before(async () => {
  skipReason = await simUnavailable()
  if (skipReason) return
  sim = await startSim({ configPort: CONFIG_PORT })
  keyText = await demoKeyText()
})
after(async () => {
  for (const app of running) await app.stop()
  await sim?.stop()
})

async function start(home) {
  const app = await launchWithoutUpdates({ home })
  running.add(app)
  await waitVisible(app.browser, 'login')
  return app
}

async function stop(app, options) {
  running.delete(app)
  await app.stop(options)
}

async function logIn(browser, clusters) {
  await recordAppLogin(browser)
  await emitFrom(browser, 'login', 'login', loginEvent(sim.ports, { username: '100001', password: 'demo123', pubKey: keyText, clusters }))
  await waitFor(async () => (await appLoginAnswers(browser)).some((a) => a.type !== 'loading'), { what: 'the login outcome' })
  assert.deepEqual((await appLoginAnswers(browser)).map((a) => a.type), ['loading', 'success'])
  await waitVisible(browser, 'main')
}

async function logOut(browser) {
  await emitFrom(browser, 'main', 'logout', null)
  await waitVisible(browser, 'login')
}

const sequence = async (browser, cluster) =>
  (await invokeIn(browser, 'main', 'trade_get_sequence', { ...KEY, cluster })).value

async function cachedOrder(browser, xid) {
  const { ok, value } = await invokeIn(browser, 'main', 'trade_query_records', { ...KEY, section: 'orders', page: 1, pageSize: 500 })
  assert.ok(ok, String(value))
  return value.records.find((r) => String(r.data?.xid ?? r.id) === String(xid)) ?? null
}

// A limit buy of 000001 (深圳, cluster 2) below the ask: accepted, left open.
const ORDER = { code: '000001', market: 2, side: 1, priceType: 2, price: 100000, quantity: 100 }

describe('sequence numbers per centre', () => {
  it('replays what the lower-numbered centre missed while the terminal was closed', async (t) => {
    if (skipReason) return t.skip(skipReason)
    await withScreenPicture('centre-sequences', async () => {
      // First run: both centres; cluster 1 reaches a high number.
      let first = await start()
      await logIn(first.browser, [1, 2])
      await control(sim.ports, 'POST', '/control/push', {
        cluster: 1,
        cmd: '101',
        data: { id: 'C1-HIGH', xid: 'C1-HIGH', code: '600000', market: 1, status: 4, orderSeq: 50 },
      })
      await waitFor(async () => (await sequence(first.browser, 1))?.order_seq === 50, { what: 'centre 1 at 50' })
      assert.equal((await sequence(first.browser, 2)).order_seq, 0)
      await logOut(first.browser)
      const home = first.home
      await stop(first, { keepHome: true })

      // Meanwhile, elsewhere: an order on cluster 2, numbered below 50.
      const other = await start()
      await logIn(other.browser, [2])
      const placed = await invokeIn(other.browser, 'main', 'ws_request', { cmd: '10', data: ORDER, cluster: 2 })
      assert.ok(placed.ok, JSON.stringify(placed))
      const xid = placed.value.xid
      await waitFor(async () => (await sequence(other.browser, 2))?.order_seq > 0, { what: 'the order stored elsewhere' })
      const missedSeq = (await sequence(other.browser, 2)).order_seq
      assert.ok(missedSeq < 50, `cluster 2 numbered the order ${missedSeq}`)
      await logOut(other.browser)
      await stop(other)

      // The first terminal again: cluster 2 syncs from its own 0, not from 50.
      first = await start(home)
      await logIn(first.browser, [1, 2])
      const replayed = await waitFor(() => cachedOrder(first.browser, xid), { timeout: 20_000, what: 'the missed order replayed' })
      assert.equal(replayed.data.code, '000001')
      await waitFor(async () => (await sequence(first.browser, 2))?.order_seq === missedSeq, { what: 'centre 2 at its own number' })
      assert.equal((await sequence(first.browser, 1)).order_seq, 50)
      const sent = (await control(sim.ports, 'GET', '/control/received?cluster=2')).entries
      const syncs = sent.filter((e) => e.cmd === '05').map((e) => e.data.orderSeq)
      assert.equal(syncs.at(-1), 0, `the last sync of cluster 2 asked from ${syncs.at(-1)}`)
    })
  })
})
