// Faults of a session against the simulator, each driven through its control
// interface and each ending in a condition the user sees (or the cache holds).
import assert from 'node:assert/strict'
import { before, describe, it } from 'node:test'
import { invokeIn, switchTo } from '../lib/app.js'
import { collect, collected, connections, control, demoKeyText, emitFrom, logInThroughEvent, simAndApp } from '../lib/link.js'
import { choose, click, gridRows, keepPicture, text, waitVisible, withScreenPicture } from '../lib/ui.js'
import { requestClose, windowByRole } from '../lib/x11.js'
import { waitFor } from '../lib/wait.js'

const ctx = simAndApp()
let keyText

before(async () => {
  keyText = await demoKeyText()
})

const DEMO = { username: '100001', password: 'demo123' }
const OTHER = { username: '100002', password: 'demo456' }
// The cache key of the demo account's orders: broker name, account_index, trade day.
const DEMO_KEY = { security: '模拟证券', account: '100001_1', tradeDate: '20250102' }

const savedAccounts = () => [
  { securityId: 1, account: DEMO.username, password: DEMO.password, pubKey: keyText, cluster: 3 },
  { securityId: 2, account: OTHER.username, password: OTHER.password, pubKey: keyText, cluster: 2 },
]

const logIn = (browser, clusters) =>
  logInThroughEvent(browser, ctx.sim.ports, { ...DEMO, pubKey: keyText, clusters, accounts: savedAccounts() })

const texts = (browser, selector) =>
  browser.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), selector)

const dialogTitles = (browser) => texts(browser, '.el-message-box__title')

async function sessionEndDialog(browser, title) {
  await switchTo(browser, 'main')
  await waitFor(async () => (await dialogTitles(browser)).includes(title), { what: `the ${title} dialog`, timeout: 120_000 })
  return text(browser, '.session-end-dialog .el-message-box__message')
}

// The button of the session-end dialog sends "reset-login": the login window comes back.
async function backToLogin(browser) {
  await click(browser, '.session-end-dialog .el-button--primary')
  await waitVisible(browser, 'login')
  await waitVisible(browser, 'main', false)
}

async function logOut(browser) {
  await emitFrom(browser, 'main', 'logout', null)
  await waitVisible(browser, 'login')
  await waitVisible(browser, 'main', false)
  await waitFor(async () => (await connections(ctx.sim.ports)).length === 0, { what: 'every connection closed' })
}

const onlyConnection = (cluster, username) =>
  waitFor(
    async () => {
      const live = await connections(ctx.sim.ports)
      return live.length === 1 && live[0].cluster === cluster && live[0].username === username
    },
    { what: `only ${username} connected on cluster ${cluster}` },
  )

const noConnections = () =>
  waitFor(async () => (await connections(ctx.sim.ports)).length === 0, { what: 'no connection left' })

async function openTransferScreen(browser) {
  await switchTo(browser, 'main')
  await click(browser, '[data-menu="Account"]')
  await waitFor(async () => (await browser.$('.dov-transfer')).isDisplayed(), { what: 'the funds-transfer screen' })
}

// One transfer through the form, from the main counter to the chosen centre.
async function transfer(browser, centre, amount) {
  await choose(browser, '.transfer-form__cluster', centre)
  await choose(browser, '.transfer-form__side', '主柜 > Dovrem')
  // waits out the side list still fading over the amount
  await click(browser, '.transfer-form__amount input')
  await browser.keys(['Control', 'a'])
  await browser.keys(String(amount))
  await browser.keys('Tab')
  await click(browser, '.transfer-form__submit')
  // the confirmation of every transfer (the setting's default)
  const confirm = await waitFor(
    async () => {
      for (const el of await browser.$$('.order-confirm-dialog .order-confirm-dialog__confirm')) if (await el.isDisplayed()) return el
      return null
    },
    { what: 'the transfer confirmation' },
  )
  await confirm.click()
}

// Ten order updates pushed on cluster 1, all delivered to the page.
async function pushOrders(browser, firstId) {
  await collect(browser, ['101'])
  for (let id = firstId; id < firstId + 10; id++) {
    await control(ctx.sim.ports, 'POST', '/control/push', {
      cluster: 1,
      cmd: '101',
      data: { id: `E2E-${id}`, orderSeq: id, code: '600000', market: 1, status: 4, quantity: 100 },
    })
  }
  await waitFor(async () => ((await collected(browser))['101'] ?? []).flat().length >= 10, { what: 'the ten updates delivered' })
}

async function cachedOrderIds(browser) {
  const answer = await invokeIn(browser, 'login', 'trade_query_records', { ...DEMO_KEY, section: 'orders', page: 1, pageSize: 100 })
  assert.ok(answer.ok, String(answer.value))
  return answer.value.records.map((r) => r.id).filter((id) => id.startsWith('E2E-'))
}

async function programExits(browser) {
  await waitFor(async () => ((await windowByRole('main')) ? null : true), { what: 'the main window gone' })
  await waitFor(async () => (await connections(ctx.sim.ports)).length === 0, { what: 'the program gone' })
  return browser
}

describe('session faults against the simulator', () => {
  const scenarios = [
    {
      name: 'pings stopped: the loss is noticed with "请检查网络连接是否正常" and the terminal returns to login',
      async run(browser) {
        await logIn(browser, [1])
        await control(ctx.sim.ports, 'POST', '/control/ping', { cluster: 1, enabled: false })
        try {
          assert.equal(await sessionEndDialog(browser, '连接断开'), '请检查网络连接是否正常')
          await keepPicture(browser, 'main', 'session-pings-stopped')
          await noConnections()
          await backToLogin(browser)
        } finally {
          await control(ctx.sim.ports, 'POST', '/control/ping', { cluster: 1, enabled: true })
        }
      },
    },
    {
      name: 'push errors in a burst: one message',
      async run(browser) {
        await logIn(browser, [1])
        for (let i = 1; i <= 5; i++) {
          await control(ctx.sim.ports, 'POST', '/control/push-error', { cluster: 1, cmd: '101', errorMsg: `委托推送错误${i}` })
        }
        // A later error of another command: once it shows, the burst's message has had its time.
        await control(ctx.sim.ports, 'POST', '/control/push-error', { cluster: 1, cmd: '151', errorMsg: '资金推送错误' })
        await switchTo(browser, 'main')
        await waitFor(async () => (await texts(browser, '.el-message--error .el-message__content')).includes('资金推送错误'), {
          what: 'the later error',
        })
        const shown = (await texts(browser, '.el-message--error .el-message__content')).filter((t) => t.startsWith('委托推送错误'))
        assert.deepEqual(shown, ['委托推送错误5'])
        await logOut(browser)
      },
    },
    {
      name: 'a lost connection closes a screen\'s own open dialog',
      async run(browser) {
        await logIn(browser, [1, 2])
        await openTransferScreen(browser)
        await click(browser, '.transfer-form__query')
        await waitFor(async () => (await browser.$('.main-cabinet-dialog')).isDisplayed(), { what: 'the password dialog' })
        await control(ctx.sim.ports, 'POST', '/control/drop', { cluster: 2 })
        await sessionEndDialog(browser, '连接断开')
        await waitFor(async () => !(await (await browser.$('.main-cabinet-dialog')).isDisplayed()), { what: 'the password dialog closed' })
        await keepPicture(browser, 'main', 'session-dropped-dialog-closed')
        await backToLogin(browser)
        await noConnections()
      },
    },
    {
      name: 'a transfer on each centre with the same id: two rows, each updated by its own push',
      async run(browser) {
        await logIn(browser, [1, 2])
        await openTransferScreen(browser)
        await transfer(browser, '上海中心', 1)
        await waitFor(async () => (await gridRows(browser, '.transfer-log')).some((r) => r.status === '成功'), { what: 'the first transfer done' })
        await transfer(browser, '深圳中心', 2)
        const rows = await waitFor(
          async () => {
            const list = await gridRows(browser, '.transfer-log')
            return list.length === 2 && list.every((r) => r.status === '成功') ? list : null
          },
          { what: 'two finished transfers' },
        )
        // Both centres numbered their transfer 1; the serial numbers tell them apart.
        assert.deepEqual(rows.map((r) => [r.bizNo, r.amount]).sort(), [
          ['DT100000001', '1'],
          ['DT200000001', '2'],
        ])
        await keepPicture(browser, 'main', 'session-transfers-same-id')
        await logOut(browser)
      },
    },
    {
      name: 'an account switch that succeeds, and one that fails and reconnects the old account',
      async run(browser) {
        await logIn(browser, [1, 2])
        await switchTo(browser, 'main')
        await browser.execute(() => {
          window.__switchResults = []
          window.__mabrint__.listen('switch-account-result', (e) => window.__switchResults.push(e.payload))
        })
        const port = ctx.sim.ports.cluster2
        const site = { cluster: 2, siteValue: `2:127.0.0.1:${port}`, url: `127.0.0.1:${port}`, siteName: `演示深圳站点(127.0.0.1:${port})` }
        const results = () => browser.execute(() => window.__switchResults.slice())

        await emitFrom(browser, 'main', 'switch-account', { account: OTHER.username, password: OTHER.password, securityValue: 2, sites: [site] })
        await waitFor(async () => (await results()).length === 1, { what: 'the switch result' })
        assert.deepEqual(await results(), [{ success: true }])
        await waitFor(async () => (await text(browser, '[data-field="nav-account"]')) === '100002 (深圳中心)', { what: 'the new title' })
        const heads = await waitFor(
          async () => {
            const shown = await texts(browser, '.funds-panel .funds-head')
            return shown.length === 1 && !shown[0].includes('--') ? shown : null
          },
          { what: 'the new account\'s funds' },
        )
        // 100002's own figures (one centre: no centre label)
        assert.match(heads[0], /可用资金：100,000 元/)
        await onlyConnection(2, OTHER.username)
        await keepPicture(browser, 'main', 'session-switched')

        // A wrong password: the switch fails after the old account was closed…
        const demoSites = [1, 2].map((cluster) => {
          const p = ctx.sim.ports[`cluster${cluster}`]
          return { cluster, siteValue: `1:127.0.0.1:${p}`, url: `127.0.0.1:${p}`, siteName: `site${cluster}(127.0.0.1:${p})` }
        })
        await emitFrom(browser, 'main', 'switch-account', { account: DEMO.username, password: 'wrong', securityValue: 1, sites: demoSites })
        await waitFor(async () => (await results()).length === 2, { what: 'the failed switch result' })
        const failed = (await results())[1]
        assert.equal(failed.success, false)
        assert.match(failed.error, /账号或密码错误/)
        // …and closing the dialog logs the previous account in again.
        await emitFrom(browser, 'main', 'switch-dialog-closed', null)
        await waitFor(async () => (await texts(browser, '.el-message--success .el-message__content')).includes('已自动回连到原账号'), {
          what: 'the reconnect message',
        })
        await onlyConnection(2, OTHER.username)
        assert.equal(await text(browser, '[data-field="nav-account"]'), '100002 (深圳中心)')
        await logOut(browser)
      },
    },
    {
      name: 'the idle time-out: "请重新登录", no connection left, the login window back',
      async run(browser) {
        // The settings are read at login: one idle minute.
        const set = await invokeIn(browser, 'login', 'db_set', { key: 'setting', value: { maxNoActionTime: 1 } })
        assert.ok(set.ok, String(set.value))
        try {
          await logIn(browser, [1])
          assert.equal(await sessionEndDialog(browser, '请重新登录'), '长时间未操作')
          await noConnections()
          await keepPicture(browser, 'main', 'session-idle')
          await backToLogin(browser)
        } finally {
          // After the main window's reset, which stores its settings.
          await switchTo(browser, 'main')
          await waitFor(async () => (await browser.execute(() => location.hash)) === '#/login', { what: 'the reset done' })
          await invokeIn(browser, 'login', 'db_set', { key: 'setting', value: { maxNoActionTime: 30 } })
        }
      },
    },
    {
      name: 'orders pushed, the main window closed at once, the program started again: every update is in the cache',
      async run(browser) {
        const ways = [
          ['the window manager', async () => requestClose(await windowByRole('main'))],
          [
            'its close button',
            async (b) => {
              await click(b, '[data-window="close"]')
              // The program may end before the driver has the click's answer.
              await click(b, '.exit-dialog .el-button--primary').catch(() => {})
            },
          ],
        ]
        let first = 1
        for (const [way, close] of ways) {
          await logIn(browser, [1])
          await pushOrders(browser, first)
          await close(browser)
          await programExits(browser)
          browser = await ctx.app.restart()
          const ids = await cachedOrderIds(browser)
          for (let id = 1; id < first + 10; id++) assert.ok(ids.includes(`E2E-${id}`), `E2E-${id} cached after closing through ${way}`)
          const seq = await invokeIn(browser, 'login', 'trade_get_sequence', { ...DEMO_KEY, cluster: 1 })
          assert.ok(seq.ok, String(seq.value))
          assert.equal(seq.value.order_seq, first + 9, `the sequence after closing through ${way}`)
          first += 10
          await waitVisible(browser, 'login')
        }
      },
    },
  ]

  for (const scenario of scenarios) {
    it(scenario.name, (t) =>
      ctx.guard(t) && withScreenPicture(`session-${scenarios.indexOf(scenario)}`, () => scenario.run(ctx.app.browser)),
    )
  }
})
