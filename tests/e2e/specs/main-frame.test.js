import assert from 'node:assert/strict'
import { before, describe, it } from 'node:test'
import { invokeIn, switchTo } from '../lib/app.js'
import {
  appLoginAnswers,
  connections,
  control,
  demoKeyText,
  emitFrom,
  loginEvent,
  received,
  recordAppLogin,
  simAndApp,
} from '../lib/link.js'
import { accountMenuCommand, choose, click, gridRows, isVisible, keepPicture, text, waitVisible, withScreenPicture } from '../lib/ui.js'
import { nextFrame, replaceText } from '../lib/screens.js'
import { waitFor } from '../lib/wait.js'

const PASSWORD = 'demo123'
const ctx = simAndApp()
let keyText

before(async () => {
  keyText = await demoKeyText()
})

// Saves the demo account (both centres), as the login settings window does,
// and logs it in through the "login" event; resolves once the frame is up.
async function logIn(browser, clusters) {
  await emitFrom(browser, 'login-setting', 'save-settings', {
    security: 1,
    account: '100001',
    accounts: [{ securityId: 1, account: '100001', password: PASSWORD, pubKey: keyText, cluster: 3 }],
  })
  // the site choice the login window stores
  const sites = loginEvent(ctx.sim.ports, { username: '100001', password: PASSWORD, pubKey: keyText, clusters }).sites
  const stored = await invokeIn(browser, 'login', 'db_set', { key: 'currentSite', value: sites.map((s) => s.siteValue) })
  assert.ok(stored.ok, String(stored.value))
  await recordAppLogin(browser)
  await emitFrom(browser, 'login', 'login', loginEvent(ctx.sim.ports, { username: '100001', password: PASSWORD, pubKey: keyText, clusters }))
  await waitFor(async () => (await appLoginAnswers(browser)).some((a) => a.type === 'success'), { what: 'the login' })
  await waitVisible(browser, 'main')
  await waitVisible(browser, 'login', false)
  await switchTo(browser, 'main')
  await waitFor(async () => (await browser.$('.main-layout')).isExisting(), { what: 'the frame' })
}

const nextFrames = async (browser) => {
  await nextFrame(browser)
  await nextFrame(browser)
}

const texts = (browser, selector) =>
  browser.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), selector)

// Titles of the in-page message boxes that are open in the main window.
const dialogTitles = (browser) => texts(browser, '.el-message-box__title')

// What of the shown screen is cut off at the window's size: every control,
// label and line of text (outside the lists, which scroll) whose box leaves
// the box of a clipping panel around it or the window, or whose text ends in
// an ellipsis without a tooltip giving it whole.
const clippedParts = (browser) =>
  browser.execute(() => {
    const screen = document.querySelector('.screen-area')
    const out = []
    const visible = (el) => {
      const r = el.getBoundingClientRect()
      return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden'
    }
    const ownText = (el) => [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '')
    const parts = [...screen.querySelectorAll('*')].filter(
      (el) =>
        !el.closest('.ag-root-wrapper') &&
        (ownText(el) || el.matches('button, input, .el-switch, .el-select, .el-input-number, .el-date-editor')) &&
        visible(el),
    )
    const name = (el) => `${el.className || el.tagName} "${el.textContent.trim().slice(0, 20)}"`
    for (const el of parts) {
      const r = el.getBoundingClientRect()
      if (r.right > innerWidth + 1 || r.bottom > innerHeight + 1) out.push(`${name(el)} outside the window`)
      for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
        const st = getComputedStyle(a)
        const ar = a.getBoundingClientRect()
        if (st.overflowX !== 'visible' && (r.left < ar.left - 1 || r.right > ar.right + 1)) {
          out.push(`${name(el)} cut across by ${a.className}: ${Math.round(r.left)}-${Math.round(r.right)} in ${Math.round(ar.left)}-${Math.round(ar.right)}`)
          break
        }
        if (st.overflowY !== 'visible' && (r.top < ar.top - 1 || r.bottom > ar.bottom + 1)) {
          out.push(`${name(el)} cut down by ${a.className}: ${Math.round(r.top)}-${Math.round(r.bottom)} in ${Math.round(ar.top)}-${Math.round(ar.bottom)}`)
          break
        }
      }
      const st = getComputedStyle(el)
      if (st.textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth + 1 && !el.closest('[title]'))
        out.push(`${name(el)} ends in an ellipsis without a tooltip`)
    }
    return out
  })

// Boxes of the parts of a screen, to see whether data arriving moves them.
const boxes = (browser, selectors) =>
  browser.execute(
    (list) =>
      Object.fromEntries(
        list.map((s) => {
          const r = document.querySelector(s)?.getBoundingClientRect()
          return [s, r && [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]]
        }),
      ),
    selectors,
  )

// The panes of 普通交易 whose place must not depend on the data in them.
const REGULAR_PANES = [
  '.regular-transaction__top',
  '.regular-transaction__bottom',
  '.regular-transaction .order-form.is-buy',
  '.order-entry__quote',
  '.regular-transaction__right',
  '[data-list="storeList"]',
]

// Whether any of the account's funds or positions are shown on 普通交易.
const accountDataShown = (browser) =>
  browser.execute(
    () =>
      [...document.querySelectorAll('.regular-transaction .funds-head__value')].some((e) => /\d/.test(e.textContent)) ||
      document.querySelectorAll('[data-list="storeList"] .ag-center-cols-container .ag-row').length > 0,
  )

describe('main window frame against the simulator', () => {
  it('after login shows the account, the four menus and the indexes the simulator pushes; the first data move no pane', (t) =>
    ctx.guard(t) &&
    withScreenPicture('frame-after-login', async () => {
      const { browser } = ctx.app
      // Funds and positions answer late, so that the panes can be measured before them.
      for (const cluster of [1, 2])
        for (const cmd of ['15', '16']) await control(ctx.sim.ports, 'POST', '/control/next-reply', { cluster, cmd, delayMs: 10_000 })
      await logIn(browser, [1, 2])
      await waitFor(async () => (await browser.$('.regular-transaction__bottom')).isDisplayed(), { what: '普通交易' })
      await nextFrames(browser)
      const early = await boxes(browser, REGULAR_PANES)
      assert.equal(await accountDataShown(browser), false, 'the funds or positions were in before the panes were measured')
      assert.equal(early['.regular-transaction__bottom'][1], early['.regular-transaction__top'][1] + 410, 'the lower pane before the data')
      // The screen is first laid out in the hidden window, 0 px wide: whether
      // that leaves a trace depends on when the page is asked for a layout, so
      // do it once more on purpose, still before the data.
      await browser.execute(() => {
        const screen = document.querySelector('.regular-transaction')
        screen.style.width = '0px'
        void screen.offsetHeight
        screen.style.width = ''
      })
      await nextFrames(browser)
      assert.deepEqual(await boxes(browser, REGULAR_PANES), early, 'the panes after a layout 0 px wide')
      assert.equal(await accountDataShown(browser), false, 'the funds or positions came in while the panes were measured')
      assert.equal(await text(browser, '[data-field="nav-account"]'), '100001 (双中心)')
      assert.deepEqual(await texts(browser, '.menu-title'), ['交易', '算法', '账户', '设置'])
      assert.deepEqual(await texts(browser, '.menu-item.active .menu-title'), ['交易'])
      assert.deepEqual(await texts(browser, '.tag'), ['普通交易', '通用回购逆回购'])
      const indexes = await waitFor(
        async () => {
          const amounts = await texts(browser, '.index-amount')
          return amounts.every((a) => a !== '---') ? amounts : null
        },
        { what: 'the three indexes' },
      )
      assert.deepEqual(indexes, ['4567.89 亿', '6123.45 亿', '9876.50 万'])
      assert.deepEqual(await texts(browser, '.index-title'), ['上证', '深证', '创业'])
      assert.deepEqual(await texts(browser, '.index-current'), ['3350.12', '10620.33', '2150.4'])
      assert.deepEqual(await texts(browser, '.index-count'), ['+9.62', '-29.88', '0'])
      const colours = await browser.execute(() =>
        [...document.querySelectorAll('.index-figures')].map((e) => e.style.color),
      )
      assert.deepEqual(colours, ['var(--footerRedColor)', 'var(--footerGreenColor)', 'var(--footerColor)'])
      // the sequence sync went to both clusters after the login
      for (const cluster of [1, 2]) {
        await waitFor(async () => (await received(ctx.sim.ports, cluster)).some((e) => e.cmd === '05'), {
          what: `SYNC_SEQ on cluster ${cluster}`,
        })
      }
      await keepPicture(browser, 'main', 'main-frame')
      await waitFor(async () => ((await gridRows(browser, '[data-list="storeList"]')).length > 0 ? true : null), {
        what: 'the positions listed',
      })
      await waitFor(async () => (await accountDataShown(browser)) && (await texts(browser, '.regular-transaction .funds-head__value')).every((v) => /\d/.test(v)), {
        what: 'the funds shown',
      })
      await nextFrames(browser)
      assert.deepEqual(await boxes(browser, REGULAR_PANES), early, 'the panes once the data are in')
    }))

  it('at 1300 × 720 every screen shows its fields and buttons whole, and arriving data move nothing', (t) =>
    ctx.guard(t) &&
    withScreenPicture('frame-screens-fit', async () => {
      const { browser } = ctx.app
      await switchTo(browser, 'main')
      assert.deepEqual(await browser.execute(() => [innerWidth, innerHeight]), [1300, 720])
      // Each screen, and for the trading screens their upper and lower panes:
      // 400 px and 10 px apart at this size, whatever data have arrived.
      const screens = [
        ['#/trade/regular-transaction', '.regular-transaction .order-form', '.regular-transaction__top', '.regular-transaction__bottom'],
        ['#/trade/reverse-repo', '.reverse-repo .repo-form', '.reverse-repo__top', '.reverse-repo__bottom'],
        ['#/algorithm/algoTrade', '.algo-trade .algo-form', '.algo-trade .algo-screen__top', '.algo-trade .algo-screen__bottom'],
        ['#/algorithm/algoenhance', '.algo-enhance .algo-form', '.algo-enhance .algo-screen__top', '.algo-enhance .algo-screen__bottom'],
        ['#/account/dovtransfer', '.dov-transfer'],
        ['#/account/storequery', '.query-screen'],
        ['#/account/entrustedquery', '.query-screen'],
        ['#/account/dealquery', '.query-screen'],
      ]
      // The layout is measured with the account's data in (the first test
      // compared it with the layout before them).
      const cut = {}
      const formWidths = {}
      for (const [hash, root, upper, lower] of screens) {
        await browser.execute((h) => (location.hash = h), hash)
        await waitFor(async () => (await browser.$(root)).isDisplayed(), { what: hash })
        // The algorithm's own fields count too.
        const algo = { '#/algorithm/algoTrade': 'TWAP', '#/algorithm/algoenhance': 'T0增强' }[hash]
        if (algo) await choose(browser, `${root.split(' ')[0]} .algo-form__algo`, algo)
        await nextFrames(browser)
        const name = hash.split('/').pop()
        await keepPicture(browser, 'main', `frame-fit-${name}`)
        const parts = await clippedParts(browser)
        if (upper) {
          formWidths[hash] = (await boxes(browser, [root]))[root][2]
          const panes = await boxes(browser, [upper, lower])
          const [top, bottom] = [panes[upper], panes[lower]]
          if (top[3] !== 400 || bottom[1] !== top[1] + 410) parts.push(`panes at ${top[1]} (${top[3]} px) and ${bottom[1]}`)
        }
        if (parts.length > 0) cut[hash] = parts
      }
      assert.deepEqual(cut, {}, 'parts cut off')

      // The parent-order list shows every column here; an id too long for its
      // column shows whole on hover.
      const longId = 1000001234567890
      await control(ctx.sim.ports, 'POST', '/control/push', {
        cluster: 1,
        cmd: '203',
        data: {
          algoOrders: [
            { id: longId, algoOrderId: longId, algoId: 1, algoName: 'TWAP', code: '600000', name: '浦发银行', market: 1, status: 3, progress: 0.5,
              quantity: 1000, amount: 90000000, avgPrice: 85500, totalDealMoney: 42750000, frozenPosition: false, startTime: '09:30:00', endTime: '14:55:00', error: '' },
          ],
        },
      })
      await browser.execute(() => (location.hash = '#/algorithm/algoTrade'))
      const idCell = `.algo-trade .parent-order-list .ag-cell[col-id="algoOrderId"]`
      await waitFor(async () => (await texts(browser, idCell)).includes(String(longId)), { what: 'the pushed parent order listed' })
      await nextFrames(browser)
      const columnsOut = await browser.execute(() => {
        const grid = document.querySelector('.algo-trade .parent-order-list .ag-root-wrapper')
        const box = grid.getBoundingClientRect()
        const bar = grid.querySelector('.ag-body-vertical-scroll:not(.ag-hidden)')
        const right = bar && bar.getBoundingClientRect().width > 0 ? bar.getBoundingClientRect().left : box.right
        const cells = [...grid.querySelectorAll('.ag-header-cell')]
        // The grid draws only the columns in view: each one must be drawn.
        const fields = ['algoOrderId', 'code', 'name', 'status', 'algoName', 'progress', 'quantity', 'amount', 'frozenPosition', 'avgPrice', 'totalDealMoney', 'startTime', 'endTime', 'error']
        const drawn = new Set(cells.map((cell) => cell.getAttribute('col-id')))
        const missing = fields.filter((f) => !drawn.has(f)).map((f) => `${f} not in view`)
        return missing.concat(cells.flatMap((cell) => {
          const r = cell.getBoundingClientRect()
          const title = cell.querySelector('.ag-header-cell-text')
          const out = []
          if (r.width === 0 || r.left < box.left - 1 || r.right > right + 1) out.push(`${cell.getAttribute('col-id')} at ${Math.round(r.left)}-${Math.round(r.right)} in ${Math.round(box.left)}-${Math.round(right)}`)
          if (title && (title.scrollWidth > title.clientWidth + 1 || title.scrollHeight > title.clientHeight + 1)) out.push(`${cell.getAttribute('col-id')}: title cut`)
          return out
        }))
      })
      assert.deepEqual(columnsOut, [], 'parent-order columns outside the list')
      await keepPicture(browser, 'main', 'frame-fit-parent-orders')
      const idWhole = await browser.execute((sel, id) => {
        const cell = [...document.querySelectorAll(sel)].find((c) => c.textContent.trim() === id)
        cell.dataset.longId = id
        const value = cell.querySelector('.ag-cell-value') ?? cell
        return value.scrollWidth <= value.clientWidth
      }, idCell, String(longId))
      if (!idWhole) {
        await (await browser.$(`[data-long-id="${longId}"]`)).moveTo()
        await waitFor(async () => (await texts(browser, '.ag-tooltip')).includes(String(longId)), { what: 'the whole id on hover' })
        // away again, so that the tooltip goes
        await (await browser.$('.tag.active')).moveTo()
      }

      // A code entered widens nothing and moves no panel.
      await browser.execute(() => (location.hash = '#/trade/regular-transaction'))
      const parts = ['.order-entry__quote', '.regular-transaction__right', '.regular-transaction__bottom', '[data-list="storeList"]']
      const before = await boxes(browser, parts)
      await replaceText(browser, '.order-form.is-buy .security-code-input input', '600000')
      await waitFor(async () => (await text(browser, '.order-entry__quote .quote-panel__name')) === '浦发银行', { what: 'the quote panel' })
      await waitFor(async () => (await text(browser, '.order-entry__quote .quote-panel__last')) !== '--', { what: 'the last price' })
      await nextFrames(browser)
      assert.deepEqual(await boxes(browser, parts), before)
      await keepPicture(browser, 'main', 'frame-fit-quote')

      // Maximised, the upper panes take a share of the height gained and the
      // order forms a quarter of the width gained, and still nothing is cut.
      assert.deepEqual(Object.values(formWidths), [230, 230, 230, 230], 'the order forms at 1300 px')
      await invokeIn(browser, 'main', 'plugin:window|maximize', {})
      try {
        await waitFor(async () => (await browser.execute(() => innerHeight)) > 720, { what: 'main maximised' })
        const gained = (await browser.execute(() => innerHeight)) - 720
        const wider = (await browser.execute(() => innerWidth)) - 1300
        assert.ok(wider >= 200, `maximised only ${wider} px wider`)
        for (const [hash, root, upper] of screens.slice(0, 4)) {
          await browser.execute((h) => (location.hash = h), hash)
          await waitFor(async () => (await browser.$(root)).isDisplayed(), { what: hash })
          await nextFrames(browser)
          await keepPicture(browser, 'main', `frame-fit-maximised-${hash.split('/').pop()}`)
          assert.equal((await boxes(browser, [upper]))[upper][3], 400 + Math.floor(gained / 2), `${hash}: the upper pane`)
          const form = (await boxes(browser, [root]))[root][2]
          assert.ok(Math.abs(form - Math.min(340, 230 + wider / 4)) <= 1, `${hash}: the order form ${form} px wide`)
          assert.deepEqual(await clippedParts(browser), [], `${hash} maximised: parts cut off`)
        }
      } finally {
        await invokeIn(browser, 'main', 'plugin:window|unmaximize', {})
        await switchTo(browser, 'main')
        await waitFor(async () => (await browser.execute(() => innerHeight)) === 720, { what: 'main restored' })
        // The tests after this one start on the first screen.
        await browser.execute(() => (location.hash = '#/trade/regular-transaction'))
      }
    }))

  it('the account menu opens the switch dialog; the export indicator opens the task list', (t) =>
    ctx.guard(t) &&
    withScreenPicture('frame-switch-dialog', async () => {
      const { browser } = ctx.app
      await switchTo(browser, 'main')
      await accountMenuCommand(browser, 'switch', async () => (await browser.$('.switch-dialog .switch-table')).isDisplayed(), 'the switch dialog')
      const rows = await texts(browser, '.switch-dialog .switch-table tbody tr')
      assert.equal(rows.length, 1)
      assert.match(rows[0], /100001.*模拟证券.*双中心/)
      // the logged-in account is checked, and both sites are offered
      assert.equal((await browser.$$('.switch-dialog .switch-table tbody .el-checkbox.is-checked')).length, 1)
      assert.match(await text(browser, '.switch-dialog .current-sites'), /模拟上海站点.*模拟深圳站点/)
      await keepPicture(browser, 'main', 'main-frame-switch-dialog')
      await click(browser, '.switch-dialog .el-dialog__footer .el-button:not(.switch-confirm)')
      await waitFor(async () => !(await (await browser.$('.switch-dialog')).isDisplayed()), { what: 'the dialog closed' })

      await click(browser, '[data-role="export-tasks"]')
      await waitFor(async () => (await texts(browser, '.task-drawer .task-empty')).includes('暂无执行的任务'), { what: 'the task list' })
      await keepPicture(browser, 'main', 'main-frame-tasks')
      // The drawer opens below the title bar: its window buttons stay the ones a press reaches.
      const buttonsOnTop = await browser.execute(() =>
        [...document.querySelectorAll('.nav-right .window-button')].map((b) => {
          const r = b.getBoundingClientRect()
          return b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2))
        }),
      )
      assert.deepEqual(buttonsOnTop, [true, true, true])
      await click(browser, '.task-drawer .el-drawer__footer .el-button')
      await waitFor(async () => !(await (await browser.$('.task-drawer')).isDisplayed()), { what: 'the drawer closed' })
    }))

  it('F5 and Ctrl+Shift+R do nothing; a menu click changes menu and tabs', (t) =>
    ctx.guard(t) &&
    withScreenPicture('frame-reload-keys', async () => {
      const { browser } = ctx.app
      await switchTo(browser, 'main')
      // A window-level listener runs after the frame's document listener.
      await browser.execute(() => {
        window.__frameMarker = true
        window.__keysSeen = []
        window.addEventListener('keydown', (e) => window.__keysSeen.push([e.key, e.defaultPrevented]))
      })
      await browser.keys('F5')
      await browser.keys(['Control', 'Shift', 'r'])
      const seen = await waitFor(
        async () => {
          const list = await browser.execute(() => window.__keysSeen)
          return list.some(([k]) => k === 'F5') && list.some(([k]) => k === 'R') ? list : null
        },
        { what: 'the key presses' },
      )
      assert.deepEqual(seen.filter(([k]) => k === 'F5' || k === 'R'), [
        ['F5', true],
        ['R', true],
      ])
      assert.equal(await browser.execute(() => window.__frameMarker), true)
      assert.equal(await browser.execute(() => location.hash), '#/trade/regular-transaction')

      await click(browser, '[data-menu="Account"]')
      await waitFor(async () => (await browser.execute(() => location.hash)) === '#/account/dovtransfer', { what: 'the account menu' })
      assert.deepEqual(await texts(browser, '.tag.active'), ['Dovrem与主柜划拨'])
      await waitFor(async () => (await browser.$('.dov-transfer')).isDisplayed(), { what: 'the funds-transfer screen' })
      await keepPicture(browser, 'main', 'main-frame-transfer')
      await click(browser, '[data-menu="Trade"]')
      await waitFor(async () => (await browser.execute(() => location.hash)) === '#/trade/regular-transaction', { what: 'the trade menu' })
    }))

  it('log-out through the account menu ends in the login window without a "连接断开" dialog', (t) =>
    ctx.guard(t) &&
    withScreenPicture('frame-logout', async () => {
      const { browser } = ctx.app
      await switchTo(browser, 'main')
      await accountMenuCommand(browser, 'logout', async () => (await dialogTitles(browser)).includes('登出提示'), 'the log-out question')
      await keepPicture(browser, 'main', 'main-frame-logout-question')
      await click(browser, '.logout-dialog .el-button--primary')
      await waitVisible(browser, 'login')
      await waitVisible(browser, 'main', false)
      await waitFor(async () => (await connections(ctx.sim.ports)).length === 0, { what: 'the connections closed' })
      await switchTo(browser, 'main')
      assert.equal(await browser.execute(() => location.hash), '#/login')
      assert.deepEqual((await dialogTitles(browser)).filter((title) => title === '连接断开'), [])
    }))

  it('a dropped connection shows "连接断开"; its button brings the login window back', (t) =>
    ctx.guard(t) &&
    withScreenPicture('frame-dropped', async () => {
      const { browser } = ctx.app
      await logIn(browser, [1])
      await control(ctx.sim.ports, 'POST', '/control/drop', { cluster: 1 })
      await waitFor(async () => (await dialogTitles(browser)).includes('连接断开'), { what: 'the 连接断开 dialog' })
      const message = await text(browser, '.session-end-dialog .el-message-box__message')
      assert.ok(message.length > 0, 'the dialog names the reason')
      assert.deepEqual(await texts(browser, '.session-end-dialog .el-button'), ['确定'])
      assert.equal((await browser.$$('.session-end-dialog .el-message-box__headerbtn')).length, 0)
      await keepPicture(browser, 'main', 'main-frame-dropped')
      await waitFor(async () => (await connections(ctx.sim.ports)).length === 0, { what: 'every connection closed' })
      await click(browser, '.session-end-dialog .el-button--primary')
      await waitVisible(browser, 'login')
      await waitVisible(browser, 'main', false)
      assert.equal(await isVisible(browser, 'login'), true)
    }))
})
