import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { readFile } from 'node:fs/promises'
import { networkInterfaces } from 'node:os'
import { before, describe, it } from 'node:test'
import { control, demoKeyText, sentRequests, simAndApp } from '../lib/link.js'
import { clickShown, confirmIfAsked, gridRows, logIn, openMenu, replaceText, scrollToEnd, texts } from '../lib/screens.js'
import { choose, click, keepPicture, text, withScreenPicture } from '../lib/ui.js'
import { waitFor } from '../lib/wait.js'

const ctx = simAndApp()
let keyText

before(async () => {
  keyText = await demoKeyText()
})

const sum = (rows, field) => rows.reduce((total, r) => total + Number(String(r[field]).replace(/,/g, '')), 0)

// Waits until a list shows rows that pass the check as a whole; returns them.
const waitRows = (browser, list, check, what) =>
  waitFor(async () => {
    const rows = await gridRows(browser, list)
    return check(rows) ? rows : null
  }, { what })

const showTab = (browser, screen, label) =>
  browser.execute(
    (s, l) => [...document.querySelectorAll(`${s} .tab-strip__item`)].find((e) => e.textContent.trim() === l).click(),
    screen,
    label,
  )

// Marks the parent order of the list's only row: the detail lists then show its orders and deals alone.
const markParent = (browser, parents) => clickShown(browser, `${parents} .ag-row .ag-cell[col-id="algoName"]`)

// Marks the parent order of one security among several.
async function markParentOf(browser, parents, code) {
  const index = await waitFor(
    () =>
      browser.execute(
        (root, c) =>
          [...document.querySelectorAll(`${root} .ag-row`)]
            .find((row) => row.querySelector('.ag-cell[col-id="code"]')?.textContent.trim() === c)
            ?.getAttribute('row-index'),
        parents,
        code,
      ),
    { what: `the parent order of ${code}` },
  )
  await clickShown(browser, `${parents} .ag-row[row-index="${index}"] .ag-cell[col-id="algoName"]`)
}

const SECURITIES = { 600000: '浦发银行', 601398: '工商银行' }
const TRADE = '.algo-trade'
const TRADE_PARENTS = `${TRADE} .parent-order-list`

// Chooses the algorithm and the security and enters the quantity on a screen's form.
async function fillForm(browser, screen, algo, quantity, code = '600000') {
  await choose(browser, `${screen} .algo-form__algo`, algo)
  await replaceText(browser, `${screen} .algo-form__code input`, code)
  await waitFor(async () => (await text(browser, `${screen} .algo-form__name`)) === SECURITIES[code], { what: `the name ${SECURITIES[code]}` })
  await replaceText(browser, `${screen} .algo-form__quantity input`, quantity)
  await browser.keys('Tab')
}

describe('parent orders run on the simulator', () => {
  it('a TWAP parent order runs to 100% with its child orders and deals in the detail lists', (t) =>
    ctx.guard(t) &&
    withScreenPicture('algo-run-twap', async () => {
      const { browser } = ctx.app
      await logIn(browser, ctx.sim.ports, keyText, [1, 2])
      // 09:30 to 14:55 in about six seconds
      await control(ctx.sim.ports, 'POST', '/control/algo-clock', { speed: 3000 })
      const screen = '.algo-trade'
      await openMenu(browser, 'Algorithm', `${screen} .algo-form`, 'the algorithm screen')
      await fillForm(browser, screen, 'TWAP', '1000')
      await replaceText(browser, `${screen} .algo-form__amount input`, '10000')
      await browser.keys('Tab')
      await choose(browser, `${screen} [data-param="side"] .el-select`, '买入')
      const parents = `${screen} .parent-order-list`
      await click(browser, `${screen} .algo-form .submit-bar__submit`)
      await confirmIfAsked(browser, async () => (await gridRows(browser, parents)).length > 0)

      const [done] = await waitRows(
        browser,
        parents,
        (rows) => rows.length === 1 && rows[0].progress === '100%' && rows[0].status === '已完成',
        'the parent order at 100%, 已完成',
      )
      // (the grid renders only the columns in view: 成交均价 and 成交金额 are checked by the simulator's tests)
      assert.deepEqual([done.code, done.name, done.algoName, done.quantity], ['600000', '浦发银行', 'TWAP', '1,000'])

      await markParent(browser, parents)
      const orders = await waitRows(
        browser,
        '[data-list="alg-trade-entrust"]',
        // the grid renders only the rows in view of the small pane: the sums are the simulator tests' part
        (rows) => rows.length > 1 && sum(rows, 'quantity') <= 1000,
        'the child orders',
      )
      assert.ok(orders.every((r) => r.code === '600000' && r.side === '买' && r.status === '全部成交'), JSON.stringify(orders))
      await keepPicture(browser, 'main', 'algo-run-twap-orders')
      await showTab(browser, screen, '当日成交')
      const deals = await waitRows(
        browser,
        '[data-list="alg-trade-deal"]',
        (rows) => rows.length > 1 && sum(rows, 'dealQuantity') <= 1000,
        'the deals',
      )
      assert.ok(deals.every((r) => r.code === '600000' && Number(r.dealPrice) === 8.55), JSON.stringify(deals))
      await keepPicture(browser, 'main', 'algo-run-twap')
    }))

  it('with a second parent running, marking one shows only its own orders and deals', (t) =>
    ctx.guard(t) &&
    withScreenPicture('algo-run-two', async () => {
      const { browser } = ctx.app
      const [screen, parents] = [TRADE, TRADE_PARENTS]
      // about a minute for the whole window: the second parent is still running while it is marked
      await control(ctx.sim.ports, 'POST', '/control/algo-clock', { speed: 325 })
      await fillForm(browser, screen, 'TWAP', '1000', '601398')
      await choose(browser, `${screen} [data-param="side"] .el-select`, '买入')
      await click(browser, `${screen} .algo-form .submit-bar__submit`)
      await confirmIfAsked(browser, async () => (await gridRows(browser, parents)).length === 2)
      const entrust = '[data-list="alg-trade-entrust"]'
      await showTab(browser, screen, '当日委托')
      for (const code of ['601398', '600000']) {
        await markParentOf(browser, parents, code)
        const orders = await waitRows(
          browser,
          entrust,
          (rows) => rows.length > 1 && rows.every((r) => r.code === code),
          `only the orders of the ${code} parent`,
        )
        assert.ok(orders.every((r) => r.side === '买'), JSON.stringify(orders))
      }
      // the marked one still running: its deals alone
      await markParentOf(browser, parents, '601398')
      assert.equal((await gridRows(browser, parents)).find((r) => r.code === '601398').status, '运行中')
      await showTab(browser, screen, '当日成交')
      await waitRows(browser, '[data-list="alg-trade-deal"]', (rows) => rows.length > 1 && rows.every((r) => r.code === '601398'), 'only its deals')
      await keepPicture(browser, 'main', 'algo-run-two')
      await showTab(browser, screen, '当日委托')
      // the rest at once, so that later tests see no more child orders coming
      await control(ctx.sim.ports, 'POST', '/control/algo-clock', { speed: 100000 })
      await waitRows(browser, parents, (rows) => rows.every((r) => r.status === '已完成'), 'both parents 已完成')
    }))

  it('a parent the server refuses shows the server\'s text and keeps the form', (t) =>
    ctx.guard(t) &&
    withScreenPicture('algo-run-refused', async () => {
      const { browser } = ctx.app
      const [screen, parents] = [TRADE, TRADE_PARENTS]
      const before = (await gridRows(browser, parents)).length
      await control(ctx.sim.ports, 'DELETE', '/control/received')
      // whole lots only: the server refuses 150 shares
      await fillForm(browser, screen, 'TWAP', '150')
      await choose(browser, `${screen} [data-param="side"] .el-select`, '买入')
      await click(browser, `${screen} .algo-form .submit-bar__submit`)
      const shown = (list) => list.some((m) => m.includes('母单股数不是100的整数倍'))
      await confirmIfAsked(browser, async () => shown(await texts(browser, '.el-message')))
      await keepPicture(browser, 'main', 'algo-run-refused')
      assert.equal((await sentRequests(ctx.sim.ports, '20')).length, 1)
      assert.equal(await text(browser, `${screen} .algo-form__name`), '浦发银行')
      assert.equal(await browser.$(`${screen} .algo-form__code input`).getValue(), '600000')
      assert.equal(await browser.$(`${screen} .algo-form__quantity input`).getValue(), '150')
      assert.equal((await gridRows(browser, parents)).length, before)
    }))

  it('a parent whose child order the counter refuses shows 异常终止 with the counter\'s text', (t) =>
    ctx.guard(t) &&
    withScreenPicture('algo-run-aborted', async () => {
      const { browser } = ctx.app
      const [screen, parents] = [TRADE, TRADE_PARENTS]
      const before = (await gridRows(browser, parents)).length
      // a limit above the day's upper limit (9.35): the counter refuses the first child
      await replaceText(browser, `${screen} .algo-form__quantity input`, '1000')
      await browser.keys('Tab')
      await replaceText(browser, `${screen} [data-param="price"] input`, '9.9')
      await browser.keys('Tab')
      await click(browser, `${screen} .algo-form .submit-bar__submit`)
      await confirmIfAsked(browser, async () => (await gridRows(browser, parents)).length > before)
      await waitRows(browser, parents, (rows) => rows.some((r) => r.status === '异常终止'), 'the parent 异常终止')
      await scrollToEnd(browser, parents)
      const [aborted] = await waitRows(
        browser,
        parents,
        (rows) => rows.some((r) => r.error === '委托价格超出涨跌停范围'),
        'the counter\'s text under 备注信息',
      ).then((rows) => rows.filter((r) => r.error))
      assert.equal(aborted.error, '委托价格超出涨跌停范围')
      await keepPicture(browser, 'main', 'algo-run-aborted')
    }))

  it('a T0 parent order created alone shows in its list and runs to its end', (t) =>
    ctx.guard(t) &&
    withScreenPicture('algo-run-t0', async () => {
      const { browser } = ctx.app
      const screen = '.algo-enhance'
      await browser.execute(() => [...document.querySelectorAll('.tag')].find((e) => e.textContent.trim() === '算法增强[T0]').click())
      await waitFor(async () => (await browser.$(`${screen} .algo-form`)).isDisplayed(), { what: 'the T0 screen' })
      await fillForm(browser, screen, 'T0增强', '1000')
      await replaceText(browser, `${screen} [data-param="maxExposure"] input`, '500')
      await browser.keys('Tab')
      const parents = `${screen} .parent-order-list`
      await click(browser, `${screen} .algo-form .submit-bar__submit`)
      await confirmIfAsked(browser, async () => (await gridRows(browser, parents)).length > 0)
      const [done] = await waitRows(
        browser,
        parents,
        (rows) => rows.length === 1 && rows[0].status === '已完成',
        'the T0 parent order 已完成',
      )
      assert.deepEqual([done.code, done.algoName, done.progress], ['600000', 'T0增强', '100%'])
      await markParent(browser, parents)
      const orders = await waitRows(
        browser,
        '[data-list="alg-enhance-entrust"]',
        (rows) => rows.length > 1 && new Set(rows.map((r) => r.side)).size === 2,
        'the T0 child orders both ways',
      )
      assert.deepEqual([...new Set(orders.map((r) => r.side))].sort(), ['买', '卖'])
      await keepPicture(browser, 'main', 'algo-run-t0')
    }))

  it('each login tells the servers the program digest and the terminal information', async (t) => {
    if (!ctx.guard(t)) return
    const logins = await control(ctx.sim.ports, 'GET', '/control/logins')
    assert.deepEqual(logins.map((l) => [l.cluster, l.accepted]).sort(), [[1, true], [2, true]])
    const digest = createHash('md5').update(await readFile(process.env.MABRINT_BIN)).digest('hex')
    const locals = Object.values(networkInterfaces()).flat().map((a) => a.address)
    const bytes = (s) => Buffer.byteLength(s, 'utf8')
    for (const { data } of logins) {
      assert.equal(data.clientMd5, digest)
      assert.equal(data.password, '***')
      assert.equal(data.pubKey, '***')
      const info = data.devInfo
      // (the simulator's JSON keeps keys sorted, so the order sent is not visible here)
      assert.deepEqual(Object.keys(info).sort(), ['clientVersion', 'cpuSn', 'hd', 'localIp', 'macAddr', 'pcn', 'pi', 'termType', 'vol'])
      assert.match(info.macAddr, /^(?:[0-9A-F]{12}|NA)$/)
      assert.ok(locals.includes(info.localIp), `${info.localIp} is one of ${locals}`)
      assert.ok(bytes(info.hd) <= 32 && info.hd !== '', info.hd)
      assert.ok(bytes(info.cpuSn) <= 20 && info.cpuSn !== '', info.cpuSn)
      assert.ok(bytes(info.vol) <= 10 && info.vol !== '', info.vol)
      assert.ok([...info.pcn].length <= 20, info.pcn)
      assert.match(info.pi, /^(?:NA|C\^[^^]*\^(?:NA|\d+G|\d\.\d\dG))$/)
      assert.equal(info.termType, 'PC')
      assert.match(info.clientVersion, /^MBRT;\d+\.\d+\.\d+/)
    }
  })
})
