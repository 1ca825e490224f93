// One press is one request: order entry against the simulator,
// read back from what it received. Answers are held back or refused through
// its control interface.
import assert from 'node:assert/strict'
import { before, describe, it } from 'node:test'
import { switchTo } from '../lib/app.js'
import { control, demoKeyText, sentRequests, simAndApp } from '../lib/link.js'
import { logInDemo } from '../lib/trading.js'
import { clickShown, replaceText, shownIndex } from '../lib/screens.js'
import { choose, click, keepPicture, withScreenPicture } from '../lib/ui.js'
import { waitFor } from '../lib/wait.js'

const ctx = simAndApp()
let keyText
before(async () => {
  keyText = await demoKeyText()
})

const ports = () => ctx.sim.ports
const nextReply = (rule) => control(ports(), 'POST', '/control/next-reply', rule)
const sent = (cmd) => sentRequests(ports(), cmd)

const BUY_FORM = '.order-form.is-buy'
const SUBMIT = '.order-entry .submit-bar__submit'

const formTexts = (browser) =>
  browser.execute((f) => [...document.querySelectorAll(`${f} .form-content-text`)].map((e) => e.textContent.trim()), BUY_FORM)

// What the buy form shows: code, name, price, quantity.
const formValues = (browser) =>
  browser.execute((f) => {
    const value = (s) => document.querySelector(`${f} ${s}`)?.value ?? null
    return {
      code: value('.security-code-input input'),
      price: value('.el-input-number input'),
      quantity: value('.input-quantity__input input'),
    }
  }, BUY_FORM)

// Fills the buy form; `priceType` is the label of a market-price type, else a limit `price`.
async function fillBuy(browser, { code, name, price, priceType, quantity }) {
  await switchTo(browser, 'main')
  await click(browser, '.order-entry__side.is-buy')
  await replaceText(browser, `${BUY_FORM} .security-code-input input`, code)
  await waitFor(
    async () => {
      if ((await formTexts(browser)).includes(name)) return true
      for (const item of await browser.$$('.security-code-popper li')) {
        if ((await item.isDisplayed()) && String(await item.getProperty('textContent')).includes(code)) await item.click()
      }
      return false
    },
    { what: `the name ${name}` },
  )
  await waitFor(async () => (await browser.$(SUBMIT).isEnabled()), { what: 'the loaded security' })
  if (priceType) await choose(browser, `${BUY_FORM} .el-select`, priceType)
  if (price) {
    await replaceText(browser, `${BUY_FORM} .el-input-number input`, price)
    await browser.keys('Tab')
    await waitFor(async () => (await formValues(browser)).price === price, { what: `the price ${price}` })
  }
  await replaceText(browser, `${BUY_FORM} .input-quantity__input input`, String(quantity))
  await browser.keys('Tab')
  await waitFor(async () => (await formValues(browser)).quantity === quantity.toLocaleString('en'), { what: `the quantity ${quantity}` })
}

const errorMessages = (browser) =>
  browser.execute(() => [...document.querySelectorAll('.el-message--error')].map((e) => e.textContent.trim()))
describe('one press is one request', () => {
  it('logs in with the confirmation off and double-click cancel on', (t) =>
    ctx.guard(t) &&
    logInDemo(ctx.app.browser, ports(), keyText, [1, 2], {
      singleTradeAck: false,
      allowDoubleClickCancel: true,
      successCancelNotify: true,
    }))

  // Each case fills the buy form, sets the simulator's next answer, presses
  // (one click or a double click), and checks what went out and what shows.
  const cases = [
    {
      what: 'a double click on 买入 while the first answer is held back sends one "10"',
      order: { code: '600000', name: '浦发银行', price: '8.50', quantity: 100 },
      reply: { cluster: 1, cmd: '10', delayMs: 3000 },
      double: true,
      picture: 'orders-once-busy',
      expect: { cluster: 1, price: 85000, priceType: 2 },
    },
    {
      what: 'a Shenzhen market-price buy goes to cluster 2 at the upper limit',
      order: { code: '000001', name: '平安银行', priceType: '本方最优价格申报', quantity: 100 },
      expect: { cluster: 2, price: 123500, priceType: 4 },
    },
    {
      what: "a refused order shows the server's text and leaves the form as it was",
      order: { code: '600000', name: '浦发银行', price: '8.51', quantity: 200 },
      reply: { cluster: 1, cmd: '10', errorMsg: '可用资金不足' },
      picture: 'orders-once-refused',
      expect: { cluster: 1, price: 85100, priceType: 2, refused: '可用资金不足' },
    },
  ]
  for (const c of cases) {
    it(c.what, (t) =>
      ctx.guard(t) &&
      withScreenPicture(c.picture ?? 'orders-once', async () => {
        const { browser } = ctx.app
        await fillBuy(browser, c.order)
        const before = await formValues(browser)
        const already = (await sent('10')).length
        if (c.reply) await nextReply(c.reply)
        const button = await browser.$(SUBMIT)
        if (c.double) await button.doubleClick()
        else await button.click()
        if (c.reply?.delayMs) {
          await waitFor(async () => (await browser.$(SUBMIT).getAttribute('class')).includes('is-loading'), { what: 'the busy button' })
          await keepPicture(browser, 'main', c.picture)
        }
        await waitFor(async () => !(await browser.$(SUBMIT).getAttribute('class')).includes('is-loading'), {
          what: 'the answer',
          timeout: 20_000,
        })
        const orders = (await sent('10')).slice(already)
        assert.equal(orders.length, 1, `one "10" for one press: ${JSON.stringify(orders.map((o) => o.data))}`)
        const [order] = orders
        assert.equal(order.cluster, c.expect.cluster)
        assert.deepEqual(
          [order.data.code, order.data.price, order.data.priceType, order.data.quantity, order.data.side],
          [c.order.code, c.expect.price, c.expect.priceType, c.order.quantity, 1],
        )
        if (c.expect.refused) {
          await waitFor(async () => (await errorMessages(browser)).includes(c.expect.refused), { what: 'the refusal' })
          await keepPicture(browser, 'main', c.picture)
          assert.deepEqual(await formValues(browser), before)
          assert.ok((await formTexts(browser)).includes(c.order.name))
        }
      }))
  }
})

// ---- cancels -----------------------------------------------------------------------

const REVOCABLE = '[data-list="regular-revocable"]'
const showTab = (browser, label) =>
  browser.execute((l) => [...document.querySelectorAll('.regular-transaction .tab-strip__item')].find((e) => e.textContent.trim() === l).click(), label)

// Places a limit buy below the best ask, so that it stays open.
async function placeOpenBuy(browser, order) {
  await fillBuy(browser, order)
  await click(browser, SUBMIT)
  await waitFor(async () => !(await browser.$(SUBMIT).getAttribute('class')).includes('is-loading'), { what: 'the order answer' })
}

// The grid keys its rows by cluster and record id ("1:42"); the row of the
// open order at this price in 可撤委托, or null.
const openRowId = (browser, price) =>
  browser.execute(
    (root, p) =>
      [...document.querySelectorAll(`${root} .ag-row`)]
        .find((r) => r.querySelector('[col-id="price"]')?.textContent.trim() === p)
        ?.getAttribute('row-id') ?? null,
    REVOCABLE,
    price,
  )
const waitOpenRow = async (browser, price) => {
  await showTab(browser, '可撤委托')
  return waitFor(() => openRowId(browser, price), { what: `the open order at ${price}` })
}
const recordId = (rowId) => Number(rowId.split(':')[1])

const notices = (browser) =>
  browser.execute(() => [...document.querySelectorAll('.el-notification')].map((e) => e.textContent.replace(/\s+/g, ' ').trim()))

// Every notice and message shown from now on ("notice: …", "error: …"), kept
// after it fades out: a poll can miss one that lives three seconds.
const keepNotices = (browser) =>
  browser.execute(() => {
    window.__notices?.observer.disconnect()
    const kept = []
    const observer = new MutationObserver((changes) => {
      for (const change of changes)
        for (const node of change.addedNodes) {
          if (node.nodeType !== 1) continue
          const kind = node.matches('.el-notification') ? 'notice' : node.matches('.el-message--error') ? 'error' : null
          if (kind) kept.push(`${kind}: ${node.textContent.replace(/\s+/g, ' ').trim()}`)
        }
    })
    observer.observe(document.body, { childList: true, subtree: true })
    window.__notices = { kept, observer }
  })
const keptNotices = (browser, kind = 'notice') =>
  browser.execute((k) => window.__notices.kept.filter((n) => n.startsWith(`${k}: `)).map((n) => n.slice(k.length + 2)), kind)

// Answers every question the cancel asks until `until` holds. A box that is
// fading out is not waited for: the answer may come and go meanwhile.
const CONFIRM = '.el-message-box .el-button--primary'
const confirmUntil = (browser, until, what) =>
  waitFor(
    async () => {
      const at = await shownIndex(browser, CONFIRM)
      if (at >= 0) await (await browser.$$(CONFIRM))[at]?.click().catch(() => {})
      return until()
    },
    { what },
  )

// Ticks the row's box unless it is ticked already (clicks on a row may select it).
async function selectRow(browser, rowId) {
  const row = `${REVOCABLE} .ag-row[row-id="${rowId}"]`
  const ticked = () => browser.execute((s) => !!document.querySelector(`${s}.ag-row-selected`), row)
  if (!(await ticked())) await clickShown(browser, `${row} .ag-checkbox-input-wrapper`)
  await waitFor(ticked, { what: `row ${rowId} selected` })
}

describe('a cancel goes out once, naming the record by its id', () => {
  it('a double click on an open order sends one "13"; the header button then sends the same id', (t) =>
    ctx.guard(t) &&
    withScreenPicture('orders-once-cancel', async () => {
      const { browser } = ctx.app
      await placeOpenBuy(browser, { code: '600000', name: '浦发银行', price: '8.42', quantity: 100 })
      const rowId = await waitOpenRow(browser, '8.42')
      const already = (await sent('13')).length
      // held back, then refused: the order stays open for the header button
      await nextReply({ cluster: 1, cmd: '13', delayMs: 3000, errorMsg: '撤单被拒' })
      const cell = `${REVOCABLE} .ag-row[row-id="${rowId}"] [col-id="code"]`
      await (await browser.$(cell)).doubleClick()
      await confirmUntil(browser, async () => (await sent('13')).length > already, 'the first cancel sent')
      // Pressed again while the answer is held back: any question that comes is answered.
      await (await browser.$(cell)).doubleClick()
      await confirmUntil(browser, async () => (await errorMessages(browser)).some((m) => m.includes('撤单被拒')), 'the refusal')
      await keepPicture(browser, 'main', 'orders-once-cancel-refused')
      const byDoubleClick = (await sent('13')).slice(already)
      assert.equal(byDoubleClick.length, 1, `one "13" for a double click: ${JSON.stringify(byDoubleClick.map((e) => e.data))}`)
      assert.equal(byDoubleClick[0].cluster, 1)
      assert.deepEqual(byDoubleClick[0].data.orders, [recordId(rowId)])

      await selectRow(browser, rowId)
      await keepNotices(browser)
      await click(browser, `${REVOCABLE} .list-head__cancel`)
      await confirmUntil(browser, async () => (await openRowId(browser, '8.42')) === null, 'the order gone from 可撤委托')
      const byButton = (await sent('13')).slice(already + 1)
      assert.equal(byButton.length, 1)
      assert.deepEqual(byButton[0].data.orders, byDoubleClick[0].data.orders)
      // the cancel-success notice names the order by its xid, a number of its own
      const xid = await waitFor(async () => {
        const notice = (await keptNotices(browser)).find((n) => /XID:\d+撤单成功/.test(n))
        return notice ? Number(/XID:(\d+)/.exec(notice)[1]) : null
      }, { what: 'the cancel-success notice' })
      assert.notEqual(xid, recordId(rowId))
    }))

  it('a batch cancel over both centres with one refused shows that failure and no success', (t) =>
    ctx.guard(t) &&
    withScreenPicture('orders-once-cancel-centres', async () => {
      const { browser } = ctx.app
      await placeOpenBuy(browser, { code: '600000', name: '浦发银行', price: '8.41', quantity: 100 })
      await placeOpenBuy(browser, { code: '000001', name: '平安银行', price: '11.01', quantity: 100 })
      const shanghai = await waitOpenRow(browser, '8.41')
      const shenzhen = await waitOpenRow(browser, '11.01')
      await browser.execute(() => document.querySelectorAll('.el-notification .el-notification__closeBtn').forEach((b) => b.click()))
      await waitFor(async () => (await notices(browser)).length === 0, { what: 'the earlier notices closed' })
      const already = (await sent('13')).length
      await nextReply({ cluster: 2, cmd: '13', errorMsg: '深圳撤单被拒' })
      await selectRow(browser, shanghai)
      await selectRow(browser, shenzhen)
      await keepNotices(browser)
      await click(browser, `${REVOCABLE} .list-head__cancel`)
      await confirmUntil(
        browser,
        async () => (await keptNotices(browser, 'error')).some((m) => m.includes('深圳中心') && m.includes('深圳撤单被拒')),
        "the Shenzhen centre's failure",
      )
      // the Shanghai order is cancelled; the refused one stays open
      await waitFor(async () => (await openRowId(browser, '8.41')) === null, { what: 'the Shanghai order cancelled' })
      assert.equal(await openRowId(browser, '11.01'), shenzhen)
      await keepPicture(browser, 'main', 'orders-once-cancel-centres')
      const errors = await keptNotices(browser, 'error')
      assert.ok(!errors.some((m) => m.includes('上海中心')), `only the refused centre fails: ${errors}`)
      const shown = await keptNotices(browser)
      assert.ok(!shown.some((n) => n.includes('撤单提交成功')), `no success notice: ${shown}`)
      const requests = (await sent('13')).slice(already)
      assert.deepEqual(
        requests.map((e) => [e.cluster, e.data.orders]).sort(),
        [[1, [recordId(shanghai)]], [2, [recordId(shenzhen)]]],
      )
    }))
})
