// One press is one request: order entry against the simulator,
// read back from what it received. Answers are held back or refused through
// its control interface.
import assert from 'node:assert/strict'
import { before, describe, it } from 'node:test'
import { switchTo } from '../lib/app.js'
import { control, demoKeyText, simAndApp } from '../lib/link.js'
import { logInDemo } from '../lib/trading.js'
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
