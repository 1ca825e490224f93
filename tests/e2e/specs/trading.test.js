import assert from 'node:assert/strict'
import { mkdir, readFile, stat, writeFile } from 'node:fs/promises'
import { dirname, join } from 'node:path'
import { before, describe, it } from 'node:test'
import { invokeIn, switchTo } from '../lib/app.js'
import { KEY_FILE, control, demoKeyText, simAndApp } from '../lib/link.js'
import { DEMO_PASSWORD as PASSWORD } from '../lib/trading.js'
import { askedDialogs, choose, click, keepPicture, scriptDialogs, text, typeInto, withScreenPicture } from '../lib/ui.js'
import { waitFor } from '../lib/wait.js'
import { clickShown, confirmIfAsked, enterOrder, gridRows, logIn, openMenu, replaceText, texts, visible, waitRow } from '../lib/screens.js'

const ctx = simAndApp()
let keyText

before(async () => {
  keyText = await demoKeyText()
})

const showTab = (browser, label) =>
  browser.execute((l) => [...document.querySelectorAll('.regular-transaction .tab-strip__item')].find((e) => e.textContent.trim() === l).click(), label)

describe('trading screens against the simulator', () => {
  it('the regular-transaction screen shows both centres\' funds and the positions', (t) =>
    ctx.guard(t) &&
    withScreenPicture('trading-regular', async () => {
      const { browser } = ctx.app
      await logIn(browser, ctx.sim.ports, keyText, [1, 2])
      const heads = await waitFor(
        async () => {
          const shown = await texts(browser, '.funds-panel .funds-head')
          return shown.length === 2 && shown.every((h) => !h.includes('--')) ? shown : null
        },
        { what: 'the funds of both centres' },
      )
      assert.match(heads[0], /^上海中心\s*可用资金：500,000 元\s*总资产：616,400 元/)
      assert.match(heads[1], /^深圳中心\s*可用资金：300,000.5 元\s*总资产：333,840.5 元/)
      const positions = await waitFor(
        async () => {
          const rows = await gridRows(browser, '[data-list="storeList"]')
          return rows.length === 3 ? rows : null
        },
        { what: 'the three positions' },
      )
      const byCode = Object.fromEntries(positions.map((p) => [p.code, [p.name, p.market, p.total, p.sellable]]))
      assert.deepEqual(byCode, {
        600000: ['浦发银行', '沪A', '10,000', '8,000'],
        601398: ['工商银行', '沪A', '5,000', '5,000'],
        '000001': ['平安银行', '深A', '3,000', '3,000'],
      })
      await keepPicture(browser, 'main', 'trading-regular')
    }))

  it('buys and sells through the order form; the orders and deals are listed', (t) =>
    ctx.guard(t) &&
    withScreenPicture('trading-order', async () => {
      const { browser } = ctx.app
      await switchTo(browser, 'main')
      await enterOrder(browser, 'buy', { code: '600000', name: '浦发银行', price: '8.55', quantity: 100 })
      const entrust = '[data-list="regular-entrust"]'
      // the best ask is 8.55 for 20,000 shares: the buy fills at once
      await confirmIfAsked(browser, async () => (await gridRows(browser, entrust)).length === 1)
      const bought = await waitRow(browser, entrust, (r) => r.code === '600000' && r.status === '全部成交', 'the filled buy')
      assert.deepEqual([bought.name, bought.side, bought.price, bought.quantity, bought.totalDealQuantity], ['浦发银行', '买', '8.55', '100', '100'])
      await keepPicture(browser, 'main', 'trading-after-buy')

      // the best bid of 工商银行 is 6.17
      await enterOrder(browser, 'sell', { code: '601398', name: '工商银行', price: '6.17', quantity: 200 })
      await confirmIfAsked(browser, async () => (await gridRows(browser, entrust)).length === 2)
      const sold = await waitRow(browser, entrust, (r) => r.code === '601398' && r.status === '全部成交', 'the filled sell')
      assert.deepEqual([sold.name, sold.side, sold.price, sold.quantity], ['工商银行', '卖', '6.17', '200'])

      await showTab(browser, '当日成交')
      const deals = '[data-list="regular-deal"]'
      const dealt = await waitFor(
        async () => {
          const rows = await gridRows(browser, deals)
          return rows.length === 2 && rows.every((r) => r.dealPrice) ? rows : null
        },
        { what: 'the two deals' },
      )
      assert.deepEqual(Object.fromEntries(dealt.map((r) => [r.code, [r.side, r.dealPrice, r.dealQuantity]])), {
        600000: ['买', '8.55', '100'],
        601398: ['卖', '6.17', '200'],
      })
      await keepPicture(browser, 'main', 'trading-deals')
      // the position follows the deals
      await waitRow(browser, '[data-list="storeList"]', (r) => r.code === '601398' && r.total === '4,800', 'the sold position')
      await waitRow(browser, '[data-list="storeList"]', (r) => r.code === '600000' && r.total === '10,100', 'the bought position')
    }))

  it('an order below the best ask stays open and is cancelled from "可撤委托"', (t) =>
    ctx.guard(t) &&
    withScreenPicture('trading-cancel', async () => {
      const { browser } = ctx.app
      await switchTo(browser, 'main')
      const entrust = '[data-list="regular-entrust"]'
      await showTab(browser, '当日委托')
      await waitFor(async () => (await gridRows(browser, entrust)).length === 2, { what: 'the two orders so far' })
      await enterOrder(browser, 'buy', { code: '600000', name: '浦发银行', price: '8.50', quantity: 300 })
      await confirmIfAsked(browser, async () => (await gridRows(browser, entrust)).length === 3)
      const revocable = '[data-list="regular-revocable"]'
      await showTab(browser, '可撤委托')
      const open = await waitRow(browser, revocable, (r) => r.code === '600000' && r.price === '8.5', 'the open order')
      assert.deepEqual([open.side, open.quantity, open.status], ['买', '300', '未成交'])
      assert.equal((await gridRows(browser, revocable)).length, 1, 'filled orders are not cancellable')
      await clickShown(browser, `${revocable} .ag-row .ag-checkbox-input-wrapper`)
      await click(browser, `${revocable} .list-head__cancel`)
      await waitFor(
        async () => {
          if (await visible(browser, '.el-message-box .el-button--primary')) {
            await keepPicture(browser, 'main', 'trading-cancel-question')
            await click(browser, '.el-message-box .el-button--primary')
          }
          return (await gridRows(browser, revocable)).length === 0
        },
        { what: 'the order gone from 可撤委托' },
      )
      await showTab(browser, '当日委托')
      await waitRow(browser, entrust, (r) => r.price === '8.5' && r.status === '已撤单', 'the status 已撤单')
      await keepPicture(browser, 'main', 'trading-cancelled')
    }))

  it('batch orders: the Excel template reads back, and a CSV of two orders is placed and listed', (t) =>
    ctx.guard(t) &&
    withScreenPicture('trading-batch', async () => {
      const { browser, home } = ctx.app
      await switchTo(browser, 'main')
      const entrust = '[data-list="regular-entrust"]'
      await showTab(browser, '当日委托')
      const before = (await gridRows(browser, entrust)).length
      await browser.execute(() =>
        [...document.querySelectorAll('.regular-transaction .order-entry button')].find((b) => b.textContent.trim() === '批量下单').click(),
      )
      const dialog = '.batch-order-dialog'
      await waitFor(async () => visible(browser, `${dialog} .batch-order-dialog__import`), { what: 'the batch-order dialog' })
      const previewRows = async () =>
        (await gridRows(browser, dialog)).map((r) => [r.code, r.name, r.side, r.market, r.priceType, r.price, r.quantity])
      const counts = () => text(browser, `${dialog} .batch-order-dialog__counts`)

      const template = join(home.root, 'template.xlsx')
      await scriptDialogs(home, [{ command: 'save', result: template }])
      await click(browser, `${dialog} .batch-order-dialog__excel`)
      await waitFor(async () => ((await stat(template).catch(() => null))?.size ?? 0) > 0, { what: 'the Excel template' })
      await scriptDialogs(home, [{ command: 'open', result: template }])
      await click(browser, `${dialog} .batch-order-dialog__import`)
      const example = await waitFor(async () => {
        const rows = await previewRows()
        return rows.length === 1 && rows[0].every(Boolean) ? rows[0] : null
      }, { what: 'the template row read back, every column drawn' })
      assert.deepEqual(example, ['000001', '平安银行', '买', '深A', '限价', '13.2', '1000'])
      // Every column fits the dialog: all are drawn and nothing scrolls sideways.
      const layout = await browser.execute((root) => {
        const ids = [...document.querySelectorAll(`${root} .ag-header-cell`)].map((cell) => cell.getAttribute('col-id'))
        const overflow = [...document.querySelectorAll(`${root} .ag-grid-viewport, ${root} .ag-body-horizontal-scroll-viewport`)]
          .map((e) => e.scrollWidth - e.clientWidth)
        return { ids, overflow }
      }, dialog)
      assert.deepEqual(layout.ids.sort(), ['code', 'error', 'market', 'name', 'outcome', 'price', 'priceType', 'quantity', 'side'])
      assert.ok(layout.overflow.length > 0 && layout.overflow.every((px) => px <= 0), `sideways overflow ${layout.overflow}`)

      const orders = join(home.root, 'orders.csv')
      await writeFile(orders, '证券代码,方向,市场,价格条件,委托价格,委托数量\n600000,1,1,2,8.55,100\n601398,2,1,2,6.17,100\n')
      await scriptDialogs(home, [{ command: 'open', result: orders }])
      await click(browser, `${dialog} .batch-order-dialog__import`)
      await waitFor(async () => (await counts()).includes('导入数据：2 条（有效：2，异常：0）'), { what: 'two valid rows' })
      const preview = await previewRows()
      assert.deepEqual(preview.map((r) => r.slice(0, 3)), [['600000', '浦发银行', '买'], ['601398', '工商银行', '卖']])
      await keepPicture(browser, 'main', 'trading-batch-preview')
      await click(browser, `${dialog} .batch-order-dialog__submit`)
      await waitFor(
        async () => {
          if (await visible(browser, '.el-message-box .el-button--primary')) await click(browser, '.el-message-box .el-button--primary')
          return (await gridRows(browser, entrust)).length === before + 2
        },
        { what: 'the two batch orders listed' },
      )
      await waitRow(browser, entrust, (r) => r.code === '601398' && r.quantity === '100' && r.status === '全部成交', 'the batch sell filled')
      // the first buy of the day was the same order, placed by hand
      await waitFor(
        async () =>
          (await gridRows(browser, entrust)).filter((r) => r.code === '600000' && r.quantity === '100' && r.price === '8.55' && r.status === '全部成交')
            .length === 2,
        { what: 'the batch buy filled' },
      )
    }))

  it('transfers both ways end in the log by their pushes; one the server refuses shows its text', (t) =>
    ctx.guard(t) &&
    withScreenPicture('trading-transfer', async () => {
      const { browser } = ctx.app
      await openMenu(browser, 'Account', '.dov-transfer', 'the funds-transfer screen')
      await choose(browser, '.transfer-form__cluster', '上海中心')
      // the main counter's cash, behind the login password
      await click(browser, '.transfer-form__query')
      await typeInto(browser, '.main-cabinet-dialog__password input', PASSWORD)
      await click(browser, '.main-cabinet-dialog__query')
      await waitFor(async () => !['', '--', '0'].includes(await text(browser, '.transfer-form__main-available')), { what: 'the main counter cash' })
      assert.equal(await text(browser, '.transfer-form__main-available'), '1,000,000')
      const transfers = [
        { side: '主柜 > Dovrem', amount: '1000', logged: ['主柜 > dovrem', '1,000', '成功', ''], withdrawable: '451,000' },
        { side: 'Dovrem > 主柜', amount: '500', logged: ['dovrem > 主柜', '500', '成功', ''], withdrawable: '450,500' },
        // more than this centre can give: the server's refusal comes with the failed record
        { side: 'Dovrem > 主柜', amount: '900000', logged: ['dovrem > 主柜', '900,000', '失败', '可取资金不足'], withdrawable: '450,500' },
      ]
      for (const [i, transfer] of transfers.entries()) {
        // the form starts afresh after each transfer
        if (i > 0) await choose(browser, '.transfer-form__cluster', '上海中心')
        await choose(browser, '.transfer-form__side', transfer.side)
        await replaceText(browser, '.transfer-form__amount input', transfer.amount)
        await browser.keys('Tab')
        await keepPicture(browser, 'main', 'trading-transfer-form')
        await click(browser, '.transfer-form__submit')
        await confirmIfAsked(browser, async () => (await gridRows(browser, '.transfer-log')).length > i)
        const [side, amount, status, error] = transfer.logged
        const done = await waitRow(
          browser,
          '.transfer-log',
          (r) => r.side === side && r.amount === amount && r.status !== '处理中',
          `the transfer of ${amount} ended`,
        )
        assert.deepEqual([done.status, done.source, done.error], [status, '客户端', error])
        await choose(browser, '.transfer-form__cluster', '上海中心')
        await waitFor(async () => (await text(browser, '.transfer-form__withdrawable')) === transfer.withdrawable, {
          what: `the withdrawable funds ${transfer.withdrawable}`,
        })
      }
      assert.equal((await gridRows(browser, '.transfer-log')).length, 3)
      await keepPicture(browser, 'main', 'trading-transfer')
      await click(browser, '[data-menu="Trade"]')
    }))

  it('lends on GC001 and lists the order in the reverse-repo screen', (t) =>
    ctx.guard(t) &&
    withScreenPicture('trading-repo', async () => {
      const { browser } = ctx.app
      await switchTo(browser, 'main')
      await click(browser, '[data-menu="Trade"]')
      await browser.execute(() => [...document.querySelectorAll('.tag')].find((e) => e.textContent.trim() === '通用回购逆回购').click())
      await waitFor(async () => (await browser.$('.reverse-repo')).isDisplayed(), { what: 'the reverse-repo screen' })
      await replaceText(browser, '.repo-form .security-code-input input', '204001')
      await waitFor(async () => (await texts(browser, '.repo-form .form-content-text')).includes('GC001'), { what: 'the name GC001' })
      await waitFor(async () => (await text(browser, '.reverse-repo__quote .quote-panel__name')) === 'GC001', { what: 'the quote' })
      await replaceText(browser, '.repo-form__income input', '1.75')
      await browser.keys('Tab')
      await replaceText(browser, '.repo-form__quantity input', '20')
      await browser.keys('Tab')
      await waitFor(async () => (await browser.$('.repo-form__quantity input').getValue()) === '20', { what: 'the quantity' })
      await keepPicture(browser, 'main', 'trading-repo-form')
      const list = '[data-list="reverse-entrust"]'
      await click(browser, '.repo-form .submit-bar__submit')
      await confirmIfAsked(browser, async () => (await gridRows(browser, list)).length > 0)
      const lent = await waitRow(browser, list, (r) => r.code === '204001', 'the loan in the list')
      assert.deepEqual([lent.name, lent.side, lent.price, lent.quantity], ['GC001', '卖', '1.75', '20'])
      await keepPicture(browser, 'main', 'trading-repo')
    }))

  it('creates a TWAP parent order on the algorithm screen and cancels it', (t) =>
    ctx.guard(t) &&
    withScreenPicture('trading-algo', async () => {
      const { browser } = ctx.app
      await openMenu(browser, 'Algorithm', '.algo-trade .algo-form', 'the algorithm screen')
      await choose(browser, '.algo-trade .algo-form__algo', 'TWAP')
      await replaceText(browser, '.algo-trade .algo-form__code input', '600000')
      await waitFor(async () => (await text(browser, '.algo-trade .algo-form__name')) === '浦发银行', { what: 'the name 浦发银行' })
      await replaceText(browser, '.algo-trade .algo-form__quantity input', '1000')
      await browser.keys('Tab')
      await replaceText(browser, '.algo-trade .algo-form__amount input', '9000')
      await browser.keys('Tab')
      await choose(browser, '.algo-trade [data-param="side"] .el-select', '买入')
      await replaceText(browser, '.algo-trade [data-param="price"] input', '8.6')
      await browser.keys('Tab')
      await keepPicture(browser, 'main', 'trading-algo-form')
      const parents = '.algo-trade .parent-order-list'
      await click(browser, '.algo-trade .algo-form .submit-bar__submit')
      await confirmIfAsked(browser, async () => (await gridRows(browser, parents)).length > 0)
      const created = await waitRow(browser, parents, (r) => r.code === '600000', 'the parent order in the list')
      assert.deepEqual([created.name, created.algoName, created.status, created.quantity], ['浦发银行', 'TWAP', '运行中', '1,000'])

      await clickShown(browser, `${parents} .ag-row .ag-checkbox-input-wrapper`)
      await click(browser, `${parents} .list-head__cancel`)
      await waitFor(
        async () => {
          if (await visible(browser, '.el-message-box .el-button--primary')) await click(browser, '.el-message-box .el-button--primary')
          return (await gridRows(browser, parents)).some((r) => r.code === '600000' && r.status === '已撤单')
        },
        { what: 'the status 已撤单' },
      )
      await keepPicture(browser, 'main', 'trading-algo')
    }))

  it('imports two T0 parent orders, one per centre, from a file made after the CSV template', (t) =>
    ctx.guard(t) &&
    withScreenPicture('trading-t0-import', async () => {
      const { browser, home } = ctx.app
      await openMenu(browser, 'Algorithm', '.algo-trade', 'the algorithm screens')
      await browser.execute(() => [...document.querySelectorAll('.tag')].find((e) => e.textContent.trim() === '算法增强[T0]').click())
      await waitFor(async () => (await browser.$('.algo-enhance .algo-form')).isDisplayed(), { what: 'the T0 screen' })
      await clickShown(browser, '.algo-enhance .algo-form__batch')
      const dialog = '.algo-import-file'
      await waitFor(async () => visible(browser, `${dialog} .algo-import-file__csv`), { what: 'the import dialog' })
      await choose(browser, `${dialog} .algo-import-file__algo`, 'T0增强')

      const template = join(home.root, 't0-template.csv')
      await scriptDialogs(home, [{ command: 'save', result: template }])
      await click(browser, `${dialog} .algo-import-file__csv`)
      const lines = await waitFor(async () => {
        const rows = (await readFile(template, 'utf8').catch(() => '')).replace(/^\uFEFF/, '').split('\n').filter(Boolean)
        return rows.length === 2 ? rows : null
      }, { what: 'the CSV template' })
      assert.deepEqual(lines, ['证券代码,市场,母单股数,母单金额,是否冻结持仓,开始时间,结束时间,最大敞口', '000001,2,1000,50000,true,09:30,14:55,'])

      const orders = join(home.root, 't0-orders.csv')
      await writeFile(orders, [lines[0], '600000,1,1000,9000,true,09:30,14:55,500', '000001,2,2000,30000,true,09:30,14:55,800', ''].join('\n'))
      await scriptDialogs(home, [{ command: 'open', result: orders }])
      await click(browser, `${dialog} .algo-import-file__import`)
      await waitFor(async () => (await text(browser, `${dialog} .algo-import-file__counts`)).replace(/\s+/g, '') === '导入数据：2条（有效：2，异常：0）', {
        what: 'two valid rows',
      })
      await keepPicture(browser, 'main', 'trading-t0-import')
      await click(browser, `${dialog} .algo-import-file__confirm`)
      const parents = '.algo-enhance .parent-order-list'
      const created = await waitFor(async () => {
        const rows = (await gridRows(browser, parents)).filter((r) => r.algoName === 'T0增强')
        return rows.length === 2 ? rows : null
      }, { what: 'the two T0 parent orders' })
      assert.deepEqual(created.map((r) => [r.code, r.name, r.status]).sort(), [
        ['000001', '平安银行', '运行中'],
        ['600000', '浦发银行', '运行中'],
      ])
      await keepPicture(browser, 'main', 'trading-t0')
      // Run them to their end so that later tests see no more child orders coming.
      await control(ctx.sim.ports, 'POST', '/control/algo-clock', { speed: 100000 })
      await waitFor(async () => {
        const rows = (await gridRows(browser, parents)).filter((r) => r.algoName === 'T0增强')
        return rows.length === 2 && rows.every((r) => r.status === '已完成')
      }, { what: 'the two T0 parent orders 已完成' })
    }))

  it('exports 委托查询 as a CSV file holding the listed orders', (t) =>
    ctx.guard(t) &&
    withScreenPicture('trading-export', async () => {
      const { browser, home } = ctx.app
      await switchTo(browser, 'main')
      await browser.execute(() => (location.hash = '#/account/entrustedquery'))
      const list = '[data-list="entrust-query"]'
      const shown = await waitFor(async () => {
        const rows = await gridRows(browser, list)
        return rows.length >= 4 ? rows : null
      }, { what: 'the orders of the day' })
      const file = join(home.root, 'orders.csv')
      await scriptDialogs(home, [{ command: 'save', result: file }])
      await clickShown(browser, `${list} .list-head__export`)
      // the export runs as a background task: wait for its last row
      const lines = await waitFor(async () => {
        const body = await readFile(file, 'utf8').catch(() => '')
        const rows = body.replace(/^\uFEFF/, '').split('\n').filter(Boolean)
        return rows.length === shown.length + 1 ? rows : null
      }, { what: 'the exported file' })
      const header = lines[0].split(',')
      assert.ok(header.includes('证券代码') && header.includes('报单状态'), lines[0])
      const code = header.indexOf('证券代码')
      const status = header.indexOf('报单状态')
      const exported = lines.slice(1).map((l) => l.split(','))
      assert.deepEqual(exported.map((r) => r[code]).sort(), shown.map((r) => r.code).sort())
      assert.ok(exported.some((r) => r[status] === '已撤单'), 'statuses are exported as their names')
      assert.deepEqual((await askedDialogs(home)).map((c) => c.command).at(-1), 'save')
    }))

  it('every screen with lists gives each shown list room for its header and rows', (t) =>
    ctx.guard(t) &&
    withScreenPicture('trading-lists', async () => {
      const { browser } = ctx.app
      await switchTo(browser, 'main')
      const screens = ['algorithm/algoTrade', 'algorithm/algoenhance', 'account/storequery', 'account/entrustedquery', 'account/dealquery', 'setting/settingAccount']
      for (const route of screens) {
        await browser.execute((r) => (location.hash = `#/${r}`), route)
        // [width, height, header height] of every list laid out on the screen
        const sizes = await waitFor(
          async () => {
            const shown = await browser.execute(() =>
              [...document.querySelectorAll('.grid-view')]
                .filter((e) => e.getClientRects().length > 0)
                .map((e) => {
                  const r = e.getBoundingClientRect()
                  return [r.width, r.height, e.querySelector('.ag-header')?.getBoundingClientRect().height ?? 0]
                }),
            )
            return shown.length > 0 && shown.every(([w, h, head]) => w > 100 && h >= 90 && head > 0) ? shown : null
          },
          { what: `room for the lists of ${route}` },
        )
        assert.ok(sizes.length > 0)
        await keepPicture(browser, 'main', `lists-${route.replace('/', '-')}`)
      }
    }))

  it('系统设置: the export folder picked there opens the next export; a hot key set there opens its screen', (t) =>
    ctx.guard(t) &&
    withScreenPicture('trading-settings', async () => {
      const { browser, home } = ctx.app
      await openMenu(browser, 'Setting', '.system-settings', 'the system settings')
      const folder = join(home.root, 'exports')
      await mkdir(folder)
      await scriptDialogs(home, [{ command: 'open', result: folder }])
      await click(browser, '.system-settings .pick-export')
      await waitFor(async () => (await browser.$('.system-settings .export-path input').getValue()) === folder, { what: 'the export folder' })

      await click(browser, '.system-settings [data-section="hotkey"]')
      await click(browser, '.hotkey-settings .hotkey-node[data-id="Dealquery"]')
      await browser.execute(() => [...document.querySelectorAll('.hotkey-modifiers .hotkey-choice')].find((e) => e.textContent.trim() === 'alt | option').click())
      await browser.execute(() => [...document.querySelectorAll('.hotkey-keys .hotkey-choice')].find((e) => e.textContent.trim() === 'q').click())
      await waitFor(async () => (await text(browser, '.hotkey-node[data-id="Dealquery"] .hotkey-node__key')) !== '', { what: 'the key shown in the tree' })
      await keepPicture(browser, 'main', 'trading-hotkey')
      await browser.keys(['Alt', 'q'])
      await waitFor(async () => (await browser.execute(() => location.hash)) === '#/account/dealquery', { what: 'the deal query by its hot key' })

      await scriptDialogs(home, [{ command: 'save', result: null }])
      await clickShown(browser, '.query-screen .list-head__export')
      const asked = await waitFor(async () => (await askedDialogs(home)).filter((c) => c.command === 'save').at(-1)?.args, {
        what: 'the save dialog',
      })
      assert.equal(dirname(asked.options.defaultPath), folder)
    }))

  it('账户设置: an account added there is stored sealed and listed; deleting it removes it', (t) =>
    ctx.guard(t) &&
    withScreenPicture('trading-accounts', async () => {
      const { browser, home } = ctx.app
      await switchTo(browser, 'main')
      await browser.execute(() => (location.hash = '#/setting/settingAccount'))
      const list = '.account-settings'
      await waitFor(async () => (await gridRows(browser, list)).some((r) => r.account === '100001'), { what: 'the saved account' })
      await click(browser, `${list} .add-account`)
      const dialog = '.account-dialog'
      await waitFor(async () => visible(browser, `${dialog} .account-number input`), { what: 'the account dialog' })
      await choose(browser, `${dialog} .account-broker`, '模拟证券')
      await typeInto(browser, `${dialog} .account-number input`, '100002')
      await scriptDialogs(home, [{ command: 'open', result: KEY_FILE }])
      await click(browser, `${dialog} .import-button`)
      await waitFor(async () => (await browser.$(`${dialog} .account-key input`).getValue()).startsWith('MII'), { what: 'the imported key' })
      await choose(browser, `${dialog} .account-centre`, '上海中心')
      await click(browser, `${dialog} .save-password`)
      await typeInto(browser, `${dialog} .account-password input`, 'second-secret')
      await click(browser, `${dialog} .account-confirm`)
      const added = await waitRow(browser, list, (r) => r.account === '100002', 'the added account')
      assert.equal(added.cluster, '上海中心')
      await keepPicture(browser, 'main', 'trading-accounts')
      const stored = await waitFor(async () => {
        const { ok, value } = await invokeIn(browser, 'main', 'db_get', { key: 'accounts' })
        return ok && Array.isArray(value) ? value.find((a) => a.account === '100002') : null
      }, { what: 'the stored account' })
      assert.equal(stored.password, '')
      assert.ok(!JSON.stringify(stored).includes('second-secret'))
      assert.deepEqual(await invokeIn(browser, 'main', 'secret_open', { sealed: stored.sealed.password }), { ok: true, value: 'second-secret' })

      const index = await browser.execute(
        (root) =>
          [...document.querySelectorAll(`${root} .ag-row`)]
            .find((r) => r.querySelector('[col-id="account"]')?.textContent.trim() === '100002')
            ?.getAttribute('row-index'),
        list,
      )
      await clickShown(browser, `${list} .ag-row[row-index="${index}"] .ag-checkbox-input-wrapper`)
      await click(browser, `${list} .delete-accounts`)
      await waitFor(
        async () => {
          if (await visible(browser, '.el-message-box .el-button--primary')) await click(browser, '.el-message-box .el-button--primary')
          return !(await gridRows(browser, list)).some((r) => r.account === '100002')
        },
        { what: 'the account gone from the list' },
      )
      const { value: left } = await invokeIn(browser, 'main', 'db_get', { key: 'accounts' })
      assert.deepEqual(left.map((a) => a.account), ['100001'])
    }))

  it('成交查询: the statistics count the listed deals and add up their quantities', (t) =>
    ctx.guard(t) &&
    withScreenPicture('trading-statistics', async () => {
      const { browser } = ctx.app
      await switchTo(browser, 'main')
      await browser.execute(() => (location.hash = '#/account/dealquery'))
      const list = '[data-list="deal-query"]'
      // the day's deals so far: two by hand, two of the batch, the repo loan
      const deals = await waitFor(async () => {
        const rows = await gridRows(browser, list)
        return rows.length >= 5 && rows.every((r) => r.dealQuantity) ? rows : null
      }, { what: 'the deals of the day' })
      await clickShown(browser, `${list} .list-head__statistics`)
      const items = await waitFor(async () => {
        const rows = await browser.execute(() =>
          [...document.querySelectorAll('.statistics-dialog .el-table__body tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.trim())),
        )
        return rows.length > 1 ? Object.fromEntries(rows) : null
      }, { what: 'the statistics' })
      const total = deals.reduce((sum, r) => sum + Number(r.dealQuantity.replace(/,/g, '')), 0)
      assert.equal(items['数据条目[合计]'], String(deals.length))
      assert.equal(items['成交数量[合计]'], total.toLocaleString('en'))
      await keepPicture(browser, 'main', 'trading-statistics')
      await click(browser, '.statistics-dialog .statistics-dialog__close')
    }))
})
