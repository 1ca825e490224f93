// The simulator keeps its trading day in a state folder: restarted in the
// middle of the day, it answers the next login with the same funds,
// positions, orders and deals, and new orders take new ids.
import assert from 'node:assert/strict'
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { invokeIn, switchTo } from '../lib/app.js'
import { CONFIG_PORT, demoKeyText, emitFrom, launchWithoutUpdates, simUnavailable } from '../lib/link.js'
import { confirmIfAsked, enterOrder, gridRows, logIn, texts, waitRow } from '../lib/screens.js'
import { startSim } from '../lib/sim.js'
import { waitVisible, withScreenPicture } from '../lib/ui.js'
import { waitFor } from '../lib/wait.js'

// The demo scenario's trade day and the account index of 100001.
const KEY = { security: '模拟证券', account: '100001_1', tradeDate: '20250102' }
const LISTS = { 当日委托: 'regular-entrust', 当日成交: 'regular-deal', 可撤委托: 'regular-revocable' }

let skipReason = null
let stateDir
let sim
let app
let keyText

before(async () => {
  skipReason = await simUnavailable()
  if (skipReason) return
  stateDir = await mkdtemp(join(tmpdir(), 'mabrint-e2e-day-'))
  sim = await startSim({ configPort: CONFIG_PORT, stateDir })
  keyText = await demoKeyText()
  app = await launchWithoutUpdates()
  await waitVisible(app.browser, 'login')
})
after(async () => {
  await app?.stop()
  await sim?.stop()
  if (stateDir) await rm(stateDir, { recursive: true, force: true })
})

const showTab = (browser, label) =>
  browser.execute((l) => [...document.querySelectorAll('.regular-transaction .tab-strip__item')].find((e) => e.textContent.trim() === l).click(), label)

// The grid draws only the columns in view, and which ones depends on its
// scroll and timing: the lists are compared on their first columns.
const FIRST_COLUMNS = ['code', 'name', 'side', 'market', 'entrustTime', 'dealTime', 'status']
const firstColumns = (rows) => rows.map((r) => Object.fromEntries(FIRST_COLUMNS.filter((c) => c in r).map((c) => [c, r[c]])))
const sorted = (rows) => [...rows].sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b)))

// What the regular-transaction screen shows: both centres' funds, the
// positions and each list; the first view that passes `settled`, or the last
// one seen when none does within the wait.
async function screenView(browser, settled) {
  let view = null
  const read = async () => {
    const shown = {
      funds: await texts(browser, '.funds-panel .funds-head'),
      positions: sorted(await gridRows(browser, '[data-list="storeList"]')),
    }
    for (const [label, list] of Object.entries(LISTS)) {
      await showTab(browser, label)
      shown[label] = sorted(firstColumns(await gridRows(browser, `[data-list="${list}"]`)))
    }
    return shown
  }
  try {
    await waitFor(async () => {
      view = await read()
      return settled(view)
    }, { what: 'the screen settled' })
  } catch (e) {
    if (view === null) throw e
  }
  return view
}

async function cachedIds(browser) {
  const { ok, value } = await invokeIn(browser, 'main', 'trade_query_records', { ...KEY, section: 'orders', page: 1, pageSize: 500 })
  assert.ok(ok, String(value))
  return value.records.map((r) => String(r.data?.xid ?? r.id))
}

describe('a demo day across a simulator restart', () => {
  it('the next login shows the same day and a new order takes a new id', async (t) => {
    if (skipReason) return t.skip(skipReason)
    await withScreenPicture('day-restart', async () => {
      const { browser } = app
      await logIn(browser, sim.ports, keyText, [1, 2])
      const entrust = '[data-list="regular-entrust"]'
      // 8.55 meets the best ask and fills; 8.50 stays open
      await enterOrder(browser, 'buy', { code: '600000', name: '浦发银行', price: '8.55', quantity: 100 })
      await confirmIfAsked(browser, async () => (await gridRows(browser, entrust)).length === 1)
      await enterOrder(browser, 'buy', { code: '600000', name: '浦发银行', price: '8.50', quantity: 300 })
      await confirmIfAsked(browser, async () => (await gridRows(browser, entrust)).length === 2)
      await waitRow(browser, '[data-list="storeList"]', (r) => r.code === '600000' && r.total === '10,100', 'the bought position')
      // 500,000 less 855 spent and 2,550 held for the open order
      const ready = (v) =>
        v.funds.length === 2 && v.funds[0].includes('可用资金：496,595 元') && !v.funds[1].includes('--') &&
        v.当日委托.length === 2 && v.当日成交.length === 1 && v.可撤委托.length === 1
      const before = await screenView(browser, ready)
      assert.ok(ready(before), JSON.stringify(before))
      const idsBefore = await cachedIds(browser)
      assert.equal(idsBefore.length, 2)

      await emitFrom(browser, 'main', 'logout', null)
      await waitVisible(browser, 'login')
      await sim.stop()
      sim = await startSim({ configPort: CONFIG_PORT, stateDir })

      await logIn(browser, sim.ports, keyText, [1, 2])
      await switchTo(browser, 'main')
      const afterRestart = await screenView(browser, (v) => JSON.stringify(v) === JSON.stringify(before))
      assert.deepEqual(afterRestart, before)

      await enterOrder(browser, 'buy', { code: '600000', name: '浦发银行', price: '8.50', quantity: 100 })
      await showTab(browser, '当日委托')
      await confirmIfAsked(browser, async () => (await gridRows(browser, entrust)).length === 3)
      const ids = await waitFor(async () => {
        const now = await cachedIds(browser)
        return now.length === 3 ? now : null
      }, { what: 'the third order in the cache' })
      const fresh = ids.filter((id) => !idsBefore.includes(id))
      assert.equal(fresh.length, 1, `a new id beside ${idsBefore}: ${ids}`)
    })
  })
})
