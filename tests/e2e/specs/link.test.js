import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { join } from 'node:path'
import { before, describe, it } from 'node:test'
import { invokeIn, switchTo } from '../lib/app.js'
import {
  appLoginAnswers,
  collect,
  collected,
  connections,
  control,
  demoKeyText,
  emitFrom,
  loginEvent,
  pageClusters,
  readDayLog,
  received,
  recordAppLogin,
  simAndApp,
  waitForLog,
} from '../lib/link.js'
import { isVisible, waitVisible, withScreenPicture } from '../lib/ui.js'
import { waitFor } from '../lib/wait.js'

const PASSWORD = 'demo123'
// The demo scenario's trade day and the account index of 100001.
const KEY_1 = { security: '模拟证券', account: '100001_1', tradeDate: '20250102' }

const ctx = simAndApp()
let keyText

before(async () => {
  keyText = await demoKeyText()
})

// Logs in through the "login" event, as the login window sends it, and waits
// for the main window to take over.
async function logIn(browser, clusters) {
  await recordAppLogin(browser)
  await emitFrom(browser, 'login', 'login', loginEvent(ctx.sim.ports, { username: '100001', password: PASSWORD, pubKey: keyText, clusters }))
  await waitFor(async () => (await appLoginAnswers(browser)).some((a) => a.type !== 'loading'), { what: 'the login outcome' })
  assert.deepEqual((await appLoginAnswers(browser)).map((a) => a.type), ['loading', 'success'])
  await waitVisible(browser, 'main')
  await waitVisible(browser, 'login', false)
}

async function logOut(browser) {
  await emitFrom(browser, 'main', 'logout', null)
  await waitVisible(browser, 'login')
  await waitVisible(browser, 'main', false)
}

const query = (browser, key, section) =>
  invokeIn(browser, 'main', 'trade_query_records', { ...key, section, page: 1, pageSize: 50 })
const sequence = (browser, key, cluster = 1) => invokeIn(browser, 'main', 'trade_get_sequence', { ...key, cluster })

async function recordData(browser, key, section, id) {
  const { ok, value } = await query(browser, key, section)
  assert.ok(ok, String(value))
  const found = value.records.find((r) => r.id === id)
  return found ? found.data : null
}

describe('page core against the simulator', () => {
  it('saves the account sealed: neither the password nor the key text is in the store', (t) =>
    ctx.guard(t) &&
    withScreenPicture('link-sealed-account', async () => {
      const { browser, home } = ctx.app
      // what the login settings window sends when an account with its password is added
      await emitFrom(browser, 'login-setting', 'save-settings', {
        security: 1,
        account: '100001',
        accounts: [{ securityId: 1, account: '100001', password: PASSWORD, pubKey: keyText, cluster: 3 }],
      })
      const stored = await waitFor(async () => {
        const { ok, value } = await invokeIn(browser, 'login', 'db_get', { key: 'accounts' })
        return ok && Array.isArray(value) && value.length === 1 ? value[0] : null
      }, { what: 'the saved account' })
      assert.equal(stored.account, '100001')
      assert.equal(stored.password, '')
      assert.equal(stored.pubKey, '')
      assert.equal(typeof stored.sealed.password, 'string')
      assert.equal(typeof stored.sealed.pubKey, 'string')
      const text = JSON.stringify(stored)
      assert.ok(!text.includes(PASSWORD) && !text.includes(keyText.slice(20, 60)), text)
      // the database file itself (and its journal) holds no clear copy either
      for (const file of ['app.db', 'app.db-wal']) {
        const bytes = await readFile(join(home.dataDir, file)).catch(() => Buffer.alloc(0))
        assert.equal(bytes.includes(Buffer.from(PASSWORD)), false, `${file} holds the password`)
        assert.equal(bytes.includes(Buffer.from(keyText.slice(20, 60))), false, `${file} holds the key text`)
      }
      // and the sealed values open to the originals
      const opened = await invokeIn(browser, 'login', 'secret_open', { sealed: stored.sealed.password })
      assert.deepEqual(opened, { ok: true, value: PASSWORD })
    }))

  it('connects, handshakes and logs in on one cluster; order and deal pushes land in the trade cache', (t) =>
    ctx.guard(t) &&
    withScreenPicture('link-one-cluster', async () => {
      const { browser } = ctx.app
      await control(ctx.sim.ports, 'DELETE', '/control/received')
      await logIn(browser, [1])
      const list = await connections(ctx.sim.ports)
      assert.equal(list.length, 1)
      // the simulator's send figures come with each connection; the rest is who it is
      const { sends, ...connection } = list[0]
      assert.equal(typeof sends, 'object')
      assert.deepEqual({ ...connection, connection: 0 }, { connection: 0, cluster: 1, encrypted: true, username: '100001' })
      const sent = (await received(ctx.sim.ports, 1)).filter((e) => e.kind === 'request').map((e) => e.cmd)
      assert.deepEqual(sent.slice(0, 3), ['01', '02', '03'])
      assert.deepEqual(await pageClusters(browser), [1])

      await collect(browser, ['101', '102'])
      // a name beyond ASCII reads back from the cache the same
      const order = { id: 'E2E-1', xid: 'E2E-1', code: '600000', name: '浦发银行', market: 1, status: 4, quantity: 200, orderSeq: 7 }
      await control(ctx.sim.ports, 'POST', '/control/push', { cluster: 1, cmd: '101', data: order })
      await control(ctx.sim.ports, 'POST', '/control/push', {
        cluster: 1,
        cmd: '102',
        data: { id: 'E2E-D1', xid: 'E2E-1', dealQuantity: 100, dealPrice: 85500, dealSeq: 3 },
      })
      const seen = await waitFor(async () => {
        const s = await collected(browser)
        return s['101']?.length && s['102']?.length ? s : null
      }, { what: 'the pushes at the subscribers' })
      assert.equal(seen['101'][0][0].id, 'E2E-1')
      assert.equal(seen['101'][0][0]._cluster, 1)
      assert.equal(seen['102'][0][0].id, 'E2E-D1')

      await waitFor(async () => (await recordData(browser, KEY_1, 'deals', 'E2E-D1')) !== null, { what: 'the deal in the cache' })
      assert.deepEqual(await recordData(browser, KEY_1, 'orders', 'E2E-1'), order)
      assert.deepEqual(
        await sequence(browser, KEY_1).then((r) => [r.value.order_seq, r.value.deal_seq]),
        [7, 3],
      )

      // a later update of the same order merges into its record
      await control(ctx.sim.ports, 'POST', '/control/push', {
        cluster: 1,
        cmd: '101',
        data: { id: 'E2E-1', status: 1, totalDealQuantity: 100, orderSeq: 8 },
      })
      const merged = await waitFor(async () => {
        const data = await recordData(browser, KEY_1, 'orders', 'E2E-1')
        return data?.status === 1 ? data : null
      }, { what: 'the merged order' })
      assert.deepEqual(merged, { ...order, status: 1, totalDealQuantity: 100, orderSeq: 8 })
      await waitFor(async () => (await sequence(browser, KEY_1)).value.order_seq === 8, { what: 'order sequence 8' })
    }))

  it('logs out: LOGOUT on the cluster, the connection closed, back to the login window', (t) =>
    ctx.guard(t) &&
    withScreenPicture('link-logout', async () => {
      const { browser } = ctx.app
      await logOut(browser)
      const sent = (await received(ctx.sim.ports, 1)).filter((e) => e.kind === 'request').map((e) => e.cmd)
      assert.equal(sent.at(-1), '04')
      await waitFor(async () => (await connections(ctx.sim.ports)).length === 0, { what: 'the connection closed' })
      // the cache outlives the session
      assert.equal((await recordData(browser, KEY_1, 'orders', 'E2E-1')).status, 1)
    }))

  it('logs in on both clusters; a push of either lands in the trade cache', (t) =>
    ctx.guard(t) &&
    withScreenPicture('link-both-clusters', async () => {
      const { browser } = ctx.app
      await control(ctx.sim.ports, 'DELETE', '/control/received')
      await logIn(browser, [1, 2])
      const list = await connections(ctx.sim.ports)
      assert.deepEqual(
        list.map((c) => [c.cluster, c.encrypted, c.username]).sort(),
        [
          [1, true, '100001'],
          [2, true, '100001'],
        ],
      )
      assert.deepEqual(await pageClusters(browser), [1, 2])
      for (const cluster of [1, 2]) {
        const sent = (await received(ctx.sim.ports, cluster)).filter((e) => e.kind === 'request').map((e) => e.cmd)
        assert.deepEqual(sent.slice(0, 3), ['01', '02', '03'], `cluster ${cluster}`)
      }
      await collect(browser, ['101'])
      await control(ctx.sim.ports, 'POST', '/control/push', {
        cluster: 2,
        cmd: '101',
        data: { id: 'E2E-2', code: '000001', market: 2, status: 4, orderSeq: 30 },
      })
      const item = await waitFor(async () => (await collected(browser))['101'].flat()[0], { what: 'the push at the subscriber' })
      assert.equal(item._cluster, 2)
      // both clusters of one account log in with the same account index and trade day: one cache key
      await waitFor(async () => (await recordData(browser, KEY_1, 'orders', 'E2E-2')) !== null, { what: 'E2E-2 in the cache' })
      assert.equal((await recordData(browser, KEY_1, 'orders', 'E2E-2')).market, 2)
    }))

  it('losing one cluster notifies once and keeps the other; losing the last sends no second notice', (t) =>
    ctx.guard(t) &&
    withScreenPicture('link-lost-connection', async () => {
      const { browser, home } = ctx.app
      // The main window's frame answers the first notice by closing every
      // cluster (main-frame.test.js); here the link's own rules are watched.
      await switchTo(browser, 'main')
      await browser.execute(() => window.__mabrintProbe__.off('websocket', 'disconnect'))
      await collect(browser, ['websocket'])
      await control(ctx.sim.ports, 'POST', '/control/drop', { cluster: 2 })
      const notice = await waitFor(async () => (await collected(browser)).websocket[0], { what: 'the disconnect notice' })
      assert.equal(notice.cluster, 2)
      assert.ok(['连接断开，请重新登录', '请检查网络连接'].includes(notice.reason), notice.reason)
      await waitForLog(home.dataDir, 'websocket.log', (text) => text.includes(`WebSocket断开 | 原因: ${notice.reason}`), 'the disconnect line')
      assert.deepEqual(await pageClusters(browser), [1])
      assert.deepEqual(await invokeIn(browser, 'main', 'ws_is_connected', { cluster: 1 }), { ok: true, value: true })

      await control(ctx.sim.ports, 'POST', '/control/close', { cluster: 1, code: 4001, reason: 'bye' })
      await waitForLog(home.dataDir, 'websocket.log', (text) => text.includes('原因: 连接断开，请重新登录（bye (4001)）'), 'the close line')
      assert.deepEqual(await pageClusters(browser), [])
      // the notice was sent once; the subscribers went with the last cluster
      assert.equal((await collected(browser)).websocket.length, 1)
      // what the main layout's dialog button does
      await emitFrom(browser, 'main', 'reset-login', null)
      await waitVisible(browser, 'login')
      assert.equal(await isVisible(browser, 'main'), false)
    }))

  it('keeps the password and the key text out of request.log', (t) =>
    ctx.guard(t) &&
    withScreenPicture('link-request-log', async () => {
      const { home } = ctx.app
      const log = await readDayLog(home.dataDir, 'request.log')
      assert.match(log, / 03 \| Data: /)
      assert.match(log, / 04 \| Data: /)
      assert.equal(log.includes(PASSWORD), false)
      assert.equal(log.includes(keyText.slice(20, 60)), false)
      for (const name of ['websocket.log', 'startup.log', 'heartbeat.json']) {
        const text = await readDayLog(home.dataDir, name)
        assert.equal(text.includes(PASSWORD), false, name)
      }
    }))
})
