// Steps on the main window's screens shared by the trading specs: the demo
// login, reading AG Grid lists, typing as a user does, confirming orders.
import { switchTo } from './app.js'
import { gridRows, logInDemo } from './trading.js'
import { click, keepPicture, text } from './ui.js'
import { waitFor } from './wait.js'

// The demo login (both centres through the "login" event) and list reading
// are the trading helpers'; the algorithm specs reach them from here too.
export { logInDemo as logIn, gridRows }

export const texts = (browser, selector) =>
  browser.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), selector)


// Scrolls a list to its last columns, as a user does to read them (the grid renders the columns in view).
export const scrollToEnd = (browser, list) =>
  browser.execute((root) => {
    const bar = document.querySelector(`${root} .ag-body-horizontal-scroll-viewport`)
    bar.scrollLeft = bar.scrollWidth
    bar.dispatchEvent(new Event('scroll'))
  }, list)

// Waits for a list row that passes the check; returns it.
export const waitRow = (browser, listSelector, check, what) =>
  waitFor(async () => (await gridRows(browser, listSelector)).find(check), { what })

// Index of the first of the elements that is on top at its centre, or -1.
export const shownIndex = (browser, selector) =>
  browser.execute(
    (s) =>
      [...document.querySelectorAll(s)].findIndex((e) => {
        const r = e.getBoundingClientRect()
        if (r.width === 0 || r.height === 0) return false
        const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
        return top !== null && e.contains(top)
      }),
    selector,
  )
export const visible = async (browser, selector) => (await shownIndex(browser, selector)) >= 0

// Clicks the shown one of several alike elements (each form has its own
// confirmation dialog in the page's body).
export async function clickShown(browser, selector) {
  const at = await waitFor(async () => {
    const i = await shownIndex(browser, selector)
    return i >= 0 ? i + 1 : null
  }, { what: `a shown ${selector}` })
  const el = (await browser.$$(selector))[at - 1]
  await el.waitForClickable()
  await el.click()
}

// Answers the order confirmation, when the setting has it shown.
export async function confirmIfAsked(browser, until) {
  await waitFor(
    async () => {
      if (await visible(browser, '.order-confirm-dialog .order-confirm-dialog__confirm')) {
        await keepPicture(browser, 'main', 'trading-confirm')
        await clickShown(browser, '.order-confirm-dialog .order-confirm-dialog__confirm')
        return false
      }
      return until()
    },
    { what: 'the order to be sent' },
  )
}

export const nextFrame = (browser) =>
  browser.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))

// Replaces a field's text as a user does: select all, type.
export async function replaceText(browser, selector, value) {
  const input = await browser.$(selector)
  await input.waitForClickable()
  await input.click()
  // A click can land while a closing list still holds the focus: the keys
  // would then go there. Click again until the field has it.
  await waitFor(
    async () => {
      if (await browser.execute((el) => document.activeElement === el, input)) return true
      await input.click()
      return null
    },
    { what: `${selector} focused` },
  )
  await browser.keys(['Control', 'a'])
  // One key at a time, each after the page has painted the one before: keys
  // sent in one burst outrun the number input's re-rendering.
  for (const key of value) {
    await browser.keys(key)
    await nextFrame(browser)
  }
}


// Opens a menu's first screen in the main window.
export async function openMenu(browser, menu, screen, what) {
  await switchTo(browser, 'main')
  await click(browser, `[data-menu="${menu}"]`)
  await waitFor(async () => (await browser.$(screen)).isDisplayed(), { what })
}

// Fills the shown order form (buy or sell) and submits it.
export async function enterOrder(browser, side, { code, name, price, quantity }) {
  const form = `.order-form.${side === 'buy' ? 'is-buy' : 'is-sell'}`
  await click(browser, `.order-entry__side.${side === 'buy' ? 'is-buy' : 'is-sell'}`)
  await replaceText(browser, `${form} .security-code-input input`, code)
  // A code that matches one security exactly is taken without the menu.
  await waitFor(
    async () => {
      if ((await texts(browser, `${form} .form-content-text`)).includes(name)) return true
      for (const item of await browser.$$('.security-code-popper li')) {
        if ((await item.isDisplayed()) && String(await item.getProperty('textContent')).includes(code)) await item.click()
      }
      return false
    },
    { what: `the name ${name}` },
  )
  await waitFor(async () => (await text(browser, '.order-entry__quote .quote-panel__name')) === name, { what: 'the quote panel' })
  await waitFor(async () => (await text(browser, '.order-entry__quote .quote-panel__last')) !== '--', { what: 'the last price' })
  await replaceText(browser, `${form} .el-input-number input`, price)
  await browser.keys('Tab')
  await replaceText(browser, `${form} .input-quantity__input input`, String(quantity))
  await browser.keys('Tab')
  await waitFor(async () => (await browser.$(`${form} .el-input-number input`).getValue()) === price, { what: `the price ${price}` })
  await waitFor(async () => (await browser.$(`${form} .input-quantity__input input`).getValue()) === quantity.toLocaleString('en'), {
    what: `the quantity ${quantity}`,
  })
  await keepPicture(browser, 'main', `trading-${side}-form`)
  await click(browser, '.order-entry .submit-bar__submit')
}
