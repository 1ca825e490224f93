// One press is one request: order entry and cancels against the simulator,
// read back from what it received. Answers are held back or refused through
// its control interface.
import assert from 'node:assert/strict'
import { before, describe, it } from 'node:test'
import { switchTo } from '../lib/app.js'
import { control, demoKeyText, simAndApp } from '../lib/link.js'
import { gridRows, logInDemo } from '../lib/trading.js'
import { choose, click, keepPicture, withScreenPicture } from '../lib/ui.js'
import { waitFor } from '../lib/wait.js'

const ctx = simAndApp()
let keyText
before(async () => {
  keyText = await demoKeyText()
})

const ports = () => ctx.sim.ports
const nextReply = (rule) => control(ports(), 'POST', '/control/next-reply', rule)
// The requests of one command the terminal sent, both clusters, in order.
async function sent(cmd) {
  const entries = []
  for (const cluster of [1, 2]) {
    const { entries: got } = await control(ports(), 'GET', `/control/received?cluster=${cluster}`)
    entries.push(...got.filter((e) => e.kind === 'request' && e.cmd === cmd))
  }
  return entries.sort((a, b) => a.seq - b.seq)
}

const BUY_FORM = '.order-form.is-buy'
const SUBMIT = '.order-entry .submit-bar__submit'
const REVOCABLE = '[data-list="regular-revocable"]'

const nextFrame = (browser) =>
  browser.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))

// Replaces a field's text as a user does, one key per painted frame.
async function replaceText(browser, selector, value) {
  const input = await browser.$(selector)
  await input.waitForClickable()
  await input.click()
  await browser.keys(['Control', 'a'])
  for (const key of value) {
    await browser.keys(key)
    await nextFrame(browser)
  }
}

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
const notices = (browser) =>
  browser.execute(() => [...document.querySelectorAll('.el-notification')].map((e) => e.textContent.trim()))
const questionShown = (browser) =>
  browser.execute(() => [...document.querySelectorAll('.el-message-box')].some((e) => e.getBoundingClientRect().width > 0))

async function answerQuestion(browser) {
  await waitFor(async () => questionShown(browser), { what: 'the question' })
  await click(browser, '.el-message-box .el-button--primary')
  await waitFor(async () => !(await questionShown(browser)), { what: 'the question closed' })
}

const showTab = (browser, label) =>
  browser.execute((l) => [...document.querySelectorAll('.regular-transaction .tab-strip__item')].find((e) => e.textContent.trim() === l).click(), label)

// The centre cell of a row of a list, found by a column's shown text.
async function rowCell(browser, list, column, value) {
  const index = await waitFor(
    () =>
      browser.execute(
        (l, c, v) => {
          const cell = [...document.querySelectorAll(`${l} .ag-center-cols-container .ag-cell[col-id="${c}"]`)].find(
            (e) => e.textContent.trim() === v,
          )
          return cell ? cell.closest('.ag-row').getAttribute('row-index') : null
        },
        list,
        column,
        value,
      ),
    { what: `the row with ${column} ${value}` },
  )
  return browser.$(`${list} .ag-center-cols-container .ag-row[row-index="${index}"] .ag-cell[col-id="code"]`)
}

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

  it('cancels: one request per press, the same id from both paths, and a refused centre shows as a failure', (t) =>
    ctx.guard(t) &&
    withScreenPicture('orders-once-cancel', async () => {
      const { browser } = ctx.app
      // Two open orders below the best ask, one per centre.
      for (const order of [
        { code: '600000', name: '浦发银行', price: '8.40', quantity: 300 },
        { code: '000001', name: '平安银行', price: '11.00', quantity: 100 },
      ]) {
        await fillBuy(browser, order)
        const already = (await sent('10')).length
        await click(browser, SUBMIT)
        await waitFor(async () => (await sent('10')).length === already + 1, { what: `the order of ${order.code}` })
      }
      await showTab(browser, '可撤委托')
      await waitFor(async () => (await gridRows(browser, REVOCABLE)).filter((r) => ['8.4', '11'].includes(r.price)).length === 2, {
        what: 'both open orders listed',
      })
      const rowOf = async (code) => (await gridRows(browser, REVOCABLE)).find((r) => r.code === code && ['8.4', '11'].includes(r.price))
      const a = await rowOf('600000')
      const b = await rowOf('000001')

      // Double-click on A, its centre refuses.
      await nextReply({ cluster: 1, cmd: '13', errorMsg: '撤单服务不可用' })
      await (await rowCell(browser, REVOCABLE, 'xid', a.xid)).doubleClick()
      await answerQuestion(browser)
      await waitFor(async () => (await errorMessages(browser)).some((m) => m.includes('撤单服务不可用')), { what: 'the refused cancel' })
      const byDoubleClick = await sent('13')
      assert.equal(byDoubleClick.length, 1)

      // Header button on A and B: centre 1 answers late, centre 2 refuses.
      await nextReply({ cluster: 1, cmd: '13', delayMs: 3000 })
      await nextReply({ cluster: 2, cmd: '13', errorMsg: '撤单服务不可用' })
      const ticked = await browser.execute(
        (l, xids) => {
          let n = 0
          for (const cell of document.querySelectorAll(`${l} .ag-center-cols-container .ag-cell[col-id="xid"]`)) {
            if (!xids.includes(cell.textContent.trim())) continue
            const index = cell.closest('.ag-row').getAttribute('row-index')
            const box = document.querySelector(`${l} .ag-row[row-index="${index}"] .ag-checkbox-input`)
            if (box) {
              box.click()
              n++
            }
          }
          return n
        },
        REVOCABLE,
        [a.xid, b.xid],
      )
      assert.equal(ticked, 2)
      await click(browser, `${REVOCABLE} .list-head__cancel`)
      await answerQuestion(browser)
      await waitFor(async () => (await browser.$(`${REVOCABLE} .list-head__cancel`).getAttribute('class')).includes('is-loading'), {
        what: 'the busy cancel button',
      })
      await keepPicture(browser, 'main', 'orders-once-cancel-busy')
      // Another path while the cancel is on its way: no question, no request.
      await (await rowCell(browser, REVOCABLE, 'xid', a.xid)).doubleClick()
      assert.equal(await questionShown(browser), false, 'a double-click while a cancel is on its way asks nothing')
      await waitFor(async () => (await errorMessages(browser)).some((m) => m.includes('深圳中心: 撤单服务不可用')), {
        what: "centre 2's failure",
      })
      await keepPicture(browser, 'main', 'orders-once-cancel-refused')
      assert.ok(!(await notices(browser)).some((n) => n.includes('撤单提交成功')), 'no success notice for a refused centre')

      const all = await sent('13')
      assert.equal(all.length, 3, JSON.stringify(all.map((e) => [e.cluster, e.data])))
      const [first, header1, header2] = all
      assert.deepEqual(first.data.orders, header1.data.orders, 'double-click and header button send the same id')
      assert.equal(header1.cluster, 1)
      assert.equal(header2.cluster, 2)
      assert.notEqual(String(header1.data.orders[0]), a.xid, 'the record id, not the xid')
      assert.notEqual(String(header2.data.orders[0]), b.xid, 'the record id, not the xid')
      await waitFor(async () => !(await browser.$(`${REVOCABLE} .list-head__cancel`).getAttribute('class')).includes('is-loading'), {
        what: 'the cancel settled',
      })
    }))
})
