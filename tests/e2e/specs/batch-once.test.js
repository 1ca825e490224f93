// Batches reach the server once, whole and as meant: a refused or timed-out
// chunk, a retry, a double press, a GB18030 file with broken lines and an
// algorithm import with bad rows, each read back from what the simulator got.
import assert from 'node:assert/strict'
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { switchTo } from '../lib/app.js'
import { control, demoKeyText, sentRequests, simAndApp } from '../lib/link.js'
import { DEMO_SCENARIO } from '../lib/sim.js'
import { scrollToEnd } from '../lib/screens.js'
import { gridRows, logInDemo } from '../lib/trading.js'
import { choose, click, keepPicture, scriptDialogs, text, withScreenPicture } from '../lib/ui.js'
import { waitFor } from '../lib/wait.js'

// The demo scenario with one more algorithm whose parameter takes a fixed column's name.
let scenarioDir
async function scenarioWithClash() {
  scenarioDir = await mkdtemp(join(tmpdir(), 'batch-once-'))
  const scenario = JSON.parse(await readFile(DEMO_SCENARIO, 'utf8'))
  scenario.algorithms.push({
    algoId: 103,
    algoName: '冲突示例',
    algoParamsSchema: [{ name: 'quantity', displayName: '子单股数', type: 'integer', required: true }],
  })
  const file = join(scenarioDir, 'scenario.json')
  await writeFile(file, JSON.stringify(scenario))
  return file
}

const ctx = simAndApp({ scenario: scenarioWithClash })
let keyText
before(async () => {
  keyText = await demoKeyText()
})
after(async () => {
  if (scenarioDir) await rm(scenarioDir, { recursive: true, force: true })
})

const HEADER = '证券代码,方向,市场,价格条件,委托价格,委托数量'
const dialog = '.batch-order-dialog'

const ports = () => ctx.sim.ports
const nextReply = (rule) => control(ports(), 'POST', '/control/next-reply', rule)
const clearReceived = () => control(ports(), 'DELETE', '/control/received')
const sent = (cmd) => sentRequests(ports(), cmd)
const ordersOf = (entries) => entries.map((e) => e.data.orders.map((o) => `${o.code}@${o.price}x${o.quantity}`))

const shown = (browser, selector) =>
  browser.execute((s) => [...document.querySelectorAll(s)].some((e) => e.getBoundingClientRect().width > 0), selector)

async function openBatchDialog(browser) {
  await switchTo(browser, 'main')
  if (await shown(browser, `${dialog} .batch-order-dialog__import`)) return
  await browser.execute(() =>
    [...document.querySelectorAll('.regular-transaction .order-entry button')].find((b) => b.textContent.trim() === '批量下单').click(),
  )
  await waitFor(async () => shown(browser, `${dialog} .batch-order-dialog__import`), { what: 'the batch-order dialog' })
}

// Imports a file (text or bytes) and waits for the footer's counts.
async function importBatch(browser, home, name, content, counts) {
  const file = join(home.root, name)
  await writeFile(file, content)
  await scriptDialogs(home, [{ command: 'open', result: file }])
  await click(browser, `${dialog} .batch-order-dialog__import`)
  await waitFor(async () => (await text(browser, `${dialog} .batch-order-dialog__counts`)).includes(counts), { what: counts })
}

// Presses 确认下单 and answers the split question when it comes.
async function confirmBatch(browser, until) {
  await click(browser, `${dialog} .batch-order-dialog__submit`)
  await waitFor(
    async () => {
      if (await shown(browser, '.el-message-box .el-button--primary')) await click(browser, '.el-message-box .el-button--primary')
      return until()
    },
    { what: 'the batch to end', timeout: 40_000 },
  )
}

const notices = (browser) =>
  browser.execute(() => [...document.querySelectorAll('.el-notification')].map((e) => e.textContent.replace(/\s+/g, ' ').trim()))
const closeNotices = (browser) =>
  browser.execute(() => document.querySelectorAll('.el-notification .el-notification__closeBtn').forEach((b) => b.click()))
const outcomes = async (browser) => (await gridRows(browser, dialog)).map((r) => r.outcome)

const algo = '.algo-import-file'
const TWAP_HEAD = '证券代码,市场,母单股数,母单金额,是否冻结持仓,开始时间,结束时间,买卖方向,限价,参与率(%),到期后继续'
// A buying TWAP row of 600000 for the quantity; every cell filled in.
const twapRow = (quantity) => `600000,1,${quantity},9000,false,09:30,14:55,1,8.5,20,false`
const quantitiesOf = (entries) => entries.map((e) => e.data.algoOrders.map((o) => o.quantity))

async function openAlgoImport(browser) {
  await switchTo(browser, 'main')
  await click(browser, '[data-menu="Algorithm"]')
  await waitFor(async () => (await browser.$('.algo-trade .algo-form')).isDisplayed(), { what: 'the algorithm screen' })
  await click(browser, '.algo-trade .algo-form__batch')
  await waitFor(async () => shown(browser, `${algo} .algo-import-file__csv`), { what: 'the import dialog' })
}

// Imports TWAP rows of the given quantities into the algorithm import dialog.
async function importTwap(browser, home, name, quantities) {
  const file = join(home.root, name)
  await writeFile(file, `${TWAP_HEAD}\n${quantities.map(twapRow).join('\n')}\n`)
  await scriptDialogs(home, [{ command: 'open', result: file }])
  await click(browser, `${algo} .algo-import-file__import`)
  const counts = `导入数据：${quantities.length}条（有效：${quantities.length}，异常：0）`
  await waitFor(async () => (await text(browser, `${algo} .algo-import-file__counts`)).replace(/\s+/g, '') === counts, { what: counts })
}

// Presses 确认 in the algorithm import dialog; answers 分批下单确认 when asked and returns its text.
async function confirmAlgoImport(browser, until) {
  await click(browser, `${algo} .algo-import-file__confirm`)
  let question = null
  await waitFor(
    async () => {
      if (await shown(browser, '.el-message-box .el-button--primary')) {
        // the box's words may come a frame after its buttons
        question = await waitFor(
          () =>
            browser.execute(() =>
              [...document.querySelectorAll('.el-message-box__title, .el-message-box__message')]
                .filter((e) => e.getBoundingClientRect().width > 0)
                .map((e) => e.textContent.trim())
                .join(' '),
            ),
          { what: 'the question\'s text' },
        )
        await click(browser, '.el-message-box .el-button--primary')
      }
      return until()
    },
    { what: 'the parent orders sent', timeout: 40_000 },
  )
  return question
}

describe('batches reach the server once', () => {
  it('logs in with small batches', (t) =>
    ctx.guard(t) &&
    withScreenPicture('batch-once-login', async () => {
      await logInDemo(ctx.app.browser, ports(), keyText, [1, 2], { maxBatchCount: 2, successOrderNotify: true, singleTradeAck: false })
    }))

  it('a refused second chunk, confirmed again: every order is placed exactly once', (t) =>
    ctx.guard(t) &&
    withScreenPicture('batch-once-refused', async () => {
      const { browser, home } = ctx.app
      await openBatchDialog(browser)
      const lines = ['8.41', '8.42', '8.43', '8.44', '8.45'].map((p) => `600000,1,1,2,${p},100`)
      await importBatch(browser, home, 'five.csv', `${HEADER}\n${lines.join('\n')}\n`, '导入数据：5 条（有效：5，异常：0）')
      await clearReceived()
      await nextReply({ cluster: 1, cmd: '11', delayMs: 1 })
      await nextReply({ cluster: 1, cmd: '11', errorMsg: '资金不足' })
      await confirmBatch(browser, async () => (await notices(browser)).some((n) => n.includes('批量下单结果')))
      const notice = (await notices(browser)).find((n) => n.includes('批量下单结果'))
      assert.match(notice, /已下单 2 条，被拒绝 2 条，结果未知 0 条，未发送 1 条/)
      assert.deepEqual(await outcomes(browser), ['已下单', '已下单', '被拒绝：资金不足', '被拒绝：资金不足', ''])
      await keepPicture(browser, 'main', 'batch-once-refused')
      await closeNotices(browser)

      await confirmBatch(browser, async () => !(await shown(browser, `${dialog} .batch-order-dialog__submit`)))
      const requests = ordersOf(await sent('11'))
      assert.deepEqual(requests, [
        ['600000@84100x100', '600000@84200x100'],
        ['600000@84300x100', '600000@84400x100'], // refused
        ['600000@84300x100', '600000@84400x100'],
        ['600000@84500x100'],
      ])
      // every order was taken once: the refused request placed nothing
      const taken = [requests[0], requests[2], requests[3]].flat()
      assert.equal(new Set(taken).size, 5)
      assert.equal(taken.length, 5)
    }))

  it('a chunk that times out leaves its rows unknown; a retry sends only the rows never sent', (t) =>
    ctx.guard(t) &&
    withScreenPicture('batch-once-timeout', async () => {
      const { browser, home } = ctx.app
      await openBatchDialog(browser)
      const lines = ['8.31', '8.32', '8.33'].map((p) => `600000,1,1,2,${p},100`)
      await importBatch(browser, home, 'three.csv', `${HEADER}\n${lines.join('\n')}\n`, '导入数据：3 条（有效：3，异常：0）')
      await clearReceived()
      // longer than the link's request timeout
      await nextReply({ cluster: 1, cmd: '11', delayMs: 14_000 })
      await confirmBatch(browser, async () => (await notices(browser)).some((n) => n.includes('批量下单结果')))
      const notice = (await notices(browser)).find((n) => n.includes('批量下单结果'))
      assert.match(notice, /已下单 0 条，被拒绝 0 条，结果未知 2 条，未发送 1 条/)
      assert.match(notice, /请先在委托列表中核对/)
      assert.deepEqual(await outcomes(browser), ['结果未知：请求超时', '结果未知：请求超时', ''])
      await keepPicture(browser, 'main', 'batch-once-timeout')
      await closeNotices(browser)

      await confirmBatch(browser, async () => !(await shown(browser, `${dialog} .batch-order-dialog__submit`)))
      assert.deepEqual(ordersOf(await sent('11')), [['600000@83100x100', '600000@83200x100'], ['600000@83300x100']])
    }))

  it('a double click on 确认下单 sends one request', (t) =>
    ctx.guard(t) &&
    withScreenPicture('batch-once-double', async () => {
      const { browser, home } = ctx.app
      await openBatchDialog(browser)
      await importBatch(browser, home, 'one.csv', `${HEADER}\n600000,1,1,2,8.21,100\n`, '导入数据：1 条（有效：1，异常：0）')
      await clearReceived()
      await nextReply({ cluster: 1, cmd: '11', delayMs: 1_500 })
      await (await browser.$(`${dialog} .batch-order-dialog__submit`)).doubleClick()
      await waitFor(async () => !(await shown(browser, `${dialog} .batch-order-dialog__submit`)), { what: 'the dialog closed' })
      assert.deepEqual(ordersOf(await sent('11')), [['600000@82100x100']])
    }))

  it('a GB18030 file with a stray quote and broken values: only the good orders go, with whole prices', (t) =>
    ctx.guard(t) &&
    withScreenPicture('batch-once-gb18030', async () => {
      const { browser, home } = ctx.app
      await openBatchDialog(browser)
      // the header as a spreadsheet program on a Chinese system saves it
      const header = Buffer.from('d6a4c8afb4fac2eb2cb7bdcff22ccad0b3a12cbcdbb8f1ccf5bcfe2cceafcdd0bcdbb8f12cceafcdd0cafdc1bf0a', 'hex')
      const rows = [
        '600000,1,1,2,8.46,100',
        ' 000001 ,1,2,2,11.01,100',
        '"600000,1,1,2,8.47,100',
        '600000,1,1,2,8.471,100',
        '600000,1,1,2,8.48,1e2',
        '600000,1,1,2,0,100',
        ',1,1,2,8.49,100',
        '601398,2,1,2,6.20,100',
      ]
      await importBatch(browser, home, 'gb.csv', Buffer.concat([header, Buffer.from(`${rows.join('\r\n')}\r\n`)]), '导入数据：8 条（有效：3，异常：5）')
      const notes = await text(browser, `${dialog} .import-preview__notes`)
      assert.match(notes, /GB18030/)
      assert.match(notes, /1行引号不成对/)
      const preview = await gridRows(browser, dialog)
      assert.deepEqual(
        preview.map((r) => r.error),
        ['', '', '该行引号不成对，无法读取；证券代码应为6位数字', '委托价格最多2位小数', '委托数量必须是正整数', '委托价格必须大于0', '证券代码不能为空', ''],
      )
      await keepPicture(browser, 'main', 'batch-once-gb18030-preview')
      await clearReceived()
      await confirmBatch(browser, async () => !(await shown(browser, `${dialog} .batch-order-dialog__submit`)))
      const requests = await sent('11')
      assert.deepEqual(ordersOf(requests), [['600000@84600x100', '601398@62000x100'], ['000001@110100x100']])
      for (const order of requests.flatMap((r) => r.data.orders)) {
        for (const field of ['side', 'market', 'priceType', 'price', 'quantity']) assert.ok(Number.isInteger(order[field]), `${field} ${order[field]}`)
      }
      await keepPicture(browser, 'main', 'batch-once-notice')
    }))

  it('an algorithm import shows bad rows and a colliding parameter; no "207" carries a bad row', (t) =>
    ctx.guard(t) &&
    withScreenPicture('batch-once-algo', async () => {
      const { browser, home } = ctx.app
      await openAlgoImport(browser)
      await clearReceived()

      await choose(browser, `${algo} .algo-import-file__algo`, '冲突示例')
      assert.match(await text(browser, `${algo} .algo-import-file__clash`), /算法参数与固定列或其他参数重名：子单股数/)
      const clashing = join(home.root, 'clash.csv')
      await writeFile(clashing, '证券代码,市场,母单股数,母单金额,是否冻结持仓,开始时间,结束时间,子单股数\n600000,1,100,9000,false,09:30,14:55,10\n')
      await scriptDialogs(home, [{ command: 'open', result: clashing }])
      await click(browser, `${algo} .algo-import-file__import`)
      await waitFor(async () => (await text(browser, '.el-message-box')).includes('子单股数'), { what: 'the collision reported' })
      await keepPicture(browser, 'main', 'batch-once-algo-clash')
      await click(browser, '.el-message-box .el-button--primary')

      await choose(browser, `${algo} .algo-import-file__algo`, 'TWAP')
      const lines = [
        '600000,1,1000,9000,false,09:30,14:55,1,8.5,20,false',
        '600000,1,,9000,false,09:30,14:55,1,8.5,20,false',
        '600000,1,-100,9000,false,09:30,14:55,1,8.5,20,false',
        '600000,3,100,9000,false,09:30,14:55,1,8.5,20,false',
        '600000,1,100,12.345,false,09:30,14:55,1,8.5,20,false',
        '600000,1,100,9000,false,14:00,10:00,1,8.5,20,false',
        '600000,1,100,9000,false,09:30,14:55,1,8.5,20,yes',
        // empty amount, frozen position and times: no limit and the defaults, as the form sends them
        '600000,1,200,,,,,1,8.5,20,false',
      ]
      const file = join(home.root, 'twap.csv')
      await writeFile(file, `${TWAP_HEAD}\n${lines.join('\n')}\n`)
      await scriptDialogs(home, [{ command: 'open', result: file }])
      await click(browser, `${algo} .algo-import-file__import`)
      await waitFor(async () => (await text(browser, `${algo} .algo-import-file__counts`)).replace(/\s+/g, '') === '导入数据：8条（有效：2，异常：6）', {
        what: 'two valid rows of eight',
      })
      const errors = (await gridRows(browser, algo)).map((r) => r.error)
      assert.deepEqual(errors, [
        '',
        '母单股数不能为空',
        '母单股数 必须为整数',
        '市场不在允许范围（1、2）内；证券代码不存在',
        '母单金额最多2位小数',
        '结束时间 不能早于 开始时间',
        '到期后继续 必须为 true 或 false',
        '',
      ])
      await keepPicture(browser, 'main', 'batch-once-algo-preview')
      await click(browser, `${algo} .algo-import-file__confirm`)
      const created = await waitFor(async () => {
        const got = await sent('207')
        return got.length > 0 ? got : null
      }, { what: 'the "207" request' })
      assert.equal(created.length, 1)
      assert.deepEqual(created[0].data.algoOrders, [
        {
          code: '600000',
          market: 1,
          quantity: 1000,
          startTime: '09:30:00',
          endTime: '14:55:00',
          amount: 90_000_000,
          frozenPosition: false,
          algoParams: { side: 1, price: 8.5, participation: 20, allowAfterEnd: false },
        },
        {
          code: '600000',
          market: 1,
          quantity: 200,
          startTime: '09:30:00',
          endTime: '14:55:00',
          amount: 0,
          frozenPosition: false,
          algoParams: { side: 1, price: 8.5, participation: 20, allowAfterEnd: false },
        },
      ])
    }))

  it('an algorithm import in two chunks, the second refused: a retry sends only the refused rows', (t) =>
    ctx.guard(t) &&
    withScreenPicture('batch-once-algo-refused', async () => {
      const { browser, home } = ctx.app
      await openAlgoImport(browser)
      await importTwap(browser, home, 'twap-four.csv', [100, 200, 300, 400])
      await clearReceived()
      await nextReply({ cluster: 1, cmd: '207', delayMs: 1 })
      await nextReply({ cluster: 1, cmd: '207', errorMsg: '第1条母单: 母单结束时间已过' })
      const question = await confirmAlgoImport(browser, async () => (await notices(browser)).some((n) => n.includes('批量创建母单结果')))
      assert.match(question, /分批下单确认/)
      assert.match(question, /算法批量报单数量4，超过单次最大批量报单数量，将分为2次报单/)
      const notice = (await notices(browser)).find((n) => n.includes('批量创建母单结果'))
      assert.match(notice, /已下单 2 条，被拒绝 2 条，结果未知 0 条。/)
      assert.doesNotMatch(notice, /未发送/)
      await keepPicture(browser, 'main', 'batch-once-algo-refused')
      await closeNotices(browser)

      // each row says what became of it, the refused ones with the server's text
      await openAlgoImport(browser)
      await scrollToEnd(browser, algo)
      const refused = '被拒绝：第1条母单: 母单结束时间已过'
      await waitFor(async () => (await gridRows(browser, algo)).map((r) => r.__outcome).join() === ['已下单', '已下单', refused, refused].join(), {
        what: 'the outcome of each row',
      })
      await confirmAlgoImport(browser, async () => (await sent('207')).length === 3)
      assert.deepEqual(quantitiesOf(await sent('207')), [[100, 200], [300, 400], [300, 400]])
    }))

  it('an algorithm chunk left without an answer stays unknown and is never sent again', (t) =>
    ctx.guard(t) &&
    withScreenPicture('batch-once-algo-unknown', async () => {
      const { browser, home } = ctx.app
      await openAlgoImport(browser)
      await importTwap(browser, home, 'twap-three.csv', [500, 600, 700])
      await closeNotices(browser)
      await clearReceived()
      // answered after the link's request timeout: the server takes the orders, the terminal cannot know
      await nextReply({ cluster: 1, cmd: '207', delayMs: 12_000 })
      await confirmAlgoImport(browser, async () => (await notices(browser)).some((n) => n.includes('批量创建母单结果')))
      const notice = (await notices(browser)).find((n) => n.includes('批量创建母单结果'))
      assert.match(notice, /已下单 0 条，被拒绝 0 条，结果未知 2 条，未发送 1 条。/)
      assert.match(notice, /请先在委托列表中核对，不会自动重发/)
      await keepPicture(browser, 'main', 'batch-once-algo-unknown')
      await closeNotices(browser)
      // the late answer: the two parents exist after all
      const parents = '.algo-trade .parent-order-list'
      await waitFor(
        async () => {
          const quantities = (await gridRows(browser, parents)).map((r) => r.quantity)
          return quantities.includes('500') && quantities.includes('600')
        },
        { what: 'the parents of the unanswered chunk listed' },
      )

      await openAlgoImport(browser)
      await confirmAlgoImport(browser, async () => (await sent('207')).length === 2)
      assert.deepEqual(quantitiesOf(await sent('207')), [[500, 600], [700]])
    }))
})
