// The push worker fails while it holds order updates: nothing is lost. The
// held orders are asked for again at once, later pushes are stored without
// moving the stored number past them, and the next log-in has every order.
import assert from 'node:assert/strict'
import { before, describe, it } from 'node:test'
import { invokeIn, switchTo } from '../lib/app.js'
import { control, demoKeyText, emitFrom, received, simAndApp } from '../lib/link.js'
import { gridRows, logInDemo } from '../lib/trading.js'
import { waitVisible, withScreenPicture } from '../lib/ui.js'
import { waitFor } from '../lib/wait.js'

const ctx = simAndApp()
let keyText
before(async () => {
  keyText = await demoKeyText()
})

// The demo scenario's trade day and the account index of 100001.
const KEY = { security: '模拟证券', account: '100001_1', tradeDate: '20250102' }
const ENTRUST = '[data-list="regular-entrust"]'
// Limit buys of 000001 (深圳, cluster 2) below the ask: accepted and left open,
// told apart by their quantities.
const order = (quantity) => ({ code: '000001', market: 2, side: 1, priceType: 2, price: 100000, quantity })

const sequence = async (browser) => (await invokeIn(browser, 'main', 'trade_get_sequence', { ...KEY, cluster: 2 })).value.order_seq

async function place(browser, quantity) {
  const placed = await invokeIn(browser, 'main', 'ws_request', { cmd: '10', data: order(quantity), cluster: 2 })
  assert.ok(placed.ok, JSON.stringify(placed))
  return placed.value.xid
}

async function cachedOrders(browser) {
  const { ok, value } = await invokeIn(browser, 'main', 'trade_query_records', { ...KEY, section: 'orders', page: 1, pageSize: 500 })
  assert.ok(ok, String(value))
  return new Map(value.records.map((r) => [String(r.data?.xid ?? r.id), r.data]))
}
const cachedXids = async (browser) => new Set((await cachedOrders(browser)).keys())

// Whether the orders list shows every one of ours.
const listsAll = async (browser) => {
  await switchTo(browser, 'main')
  const shown = new Set((await gridRows(browser, ENTRUST)).filter((r) => r.code === '000001').map((r) => r.quantity))
  return QUANTITIES.every((q) => shown.has(String(q)))
}

async function pushWorker(browser, message) {
  await switchTo(browser, 'main')
  return browser.execute((m) => window.__mabrintProbe__.pushWorker(m), message)
}

// Fund pushes skip the worker: once one that the servers sent after the
// orders' updates is delivered, those updates have reached the worker.
async function passMarker(browser) {
  await switchTo(browser, 'main')
  await browser.execute(() => {
    window.__workerE2E = { funds: 0 }
    window.__mabrintProbe__.on('151', 'e2e-marker', () => (window.__workerE2E.funds += 1))
  })
  const asked = await invokeIn(browser, 'main', 'ws_request', { cmd: '15', data: {}, cluster: 2 })
  assert.ok(asked.ok, JSON.stringify(asked))
  await waitFor(async () => (await browser.execute(() => window.__workerE2E.funds)) > 0, { what: 'the fund push after the orders' })
  await browser.execute(() => window.__mabrintProbe__.off('151', 'e2e-marker'))
}

const QUANTITIES = [600, 700, 800, 900]

describe('a failing push worker loses nothing', () => {
  it('asks for what the worker held, keeps the stored number below it, and has every order after the next log-in', (t) =>
    ctx.guard(t) &&
    withScreenPicture('push-worker-failure', async () => {
      const { browser } = ctx.app
      const ports = ctx.sim.ports
      await logInDemo(browser, ports, keyText, [1, 2], { singleTradeAck: false })
      const first = await place(browser, QUANTITIES[0])
      const firstStored = await waitFor(async () => (await cachedOrders(browser)).get(String(first)), { what: 'the first order stored' })
      const stored = Number(firstStored.orderSeq)
      assert.ok(stored > 0)
      await waitFor(async () => (await sequence(browser)) === stored, { what: 'the number of the first order stored' })

      // The worker holds what it gets for an hour, unwritten; two orders go into its hands.
      assert.equal(await pushWorker(browser, { type: 'config', config: { interval: 3_600_000, prewrite: 0 } }), true)
      const held = [await place(browser, QUANTITIES[1]), await place(browser, QUANTITIES[2])]
      await passMarker(browser)
      const before = await cachedXids(browser)
      assert.ok(held.every((x) => !before.has(String(x))), 'the worker holds the two orders')
      const syncsBefore = (await received(ports, 2)).filter((e) => e.cmd === '05').length

      // A message the worker cannot read makes its thread fail.
      assert.equal(await pushWorker(browser, { type: 'data-list', list: null }), true)
      const later = await place(browser, QUANTITIES[3])

      const syncs = await waitFor(async () => {
        const list = (await received(ports, 2)).filter((e) => e.cmd === '05')
        return list.length > syncsBefore ? list.slice(syncsBefore) : null
      }, { what: 'the sequence sync after the failure' })
      assert.deepEqual([syncs[0].data.orderSeq, syncs[0].data.dealSeq], [stored, 0])
      await waitFor(async () => {
        const xids = await cachedXids(browser)
        return [...held, later].every((x) => xids.has(String(x)))
      }, { what: 'the held and the later orders stored', timeout: 20_000 })
      await waitFor(() => listsAll(browser), { what: 'every order listed' })
      // Stored after the failure, none of them moves the number: it stays
      // below what the worker had held.
      assert.equal(await sequence(browser), stored)

      // The next log-in asks from the stored number and gets every order back.
      await emitFrom(browser, 'main', 'logout', null)
      await waitVisible(browser, 'login')
      await control(ports, 'DELETE', '/control/received')
      await logInDemo(browser, ports, keyText, [1, 2], { singleTradeAck: false })
      const relogSync = await waitFor(async () => (await received(ports, 2)).find((e) => e.cmd === '05'), { what: 'the login sync' })
      assert.deepEqual([relogSync.data.orderSeq, relogSync.data.dealSeq], [stored, 0])
      await waitFor(async () => (await sequence(browser)) > stored, { what: 'the number raised by the replayed orders' })
      const xids = await cachedXids(browser)
      for (const x of [first, ...held, later]) assert.ok(xids.has(String(x)), `order ${x} in the cache`)
      await waitFor(() => listsAll(browser), { what: 'every order listed after the log-in' })
    }))
})
