import assert from 'node:assert/strict'
import { writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { invokeIn, switchTo } from '../lib/app.js'
import { freePort, portIsFree } from '../lib/home.js'
import { KEY_FILE } from '../lib/link.js'
import { simBinary, startSim } from '../lib/sim.js'
import {
  accountMenuCommand,
  askedDialogs,
  choose,
  click,
  isVisible,
  keepPicture,
  launch,
  scriptDialogs,
  text,
  typeInto,
  waitVisible,
  withScreenPicture,
} from '../lib/ui.js'
import { waitFor } from '../lib/wait.js'

// The page's broker-configuration address is fixed at build time to port 1004.
const CONFIG_PORT = 1004

let sim
let app
let skipReason = null

before(async () => {
  if (!simBinary()) skipReason = 'no simulator executable (set MABRINT_SIM_BIN)'
  else if (!(await portIsFree(CONFIG_PORT)))
    skipReason = `port ${CONFIG_PORT} (the page's broker-configuration port) is taken by another program`
  if (skipReason) return
  sim = await startSim({ configPort: CONFIG_PORT })
  // An update server that cannot be reached must not hold the login up.
  const closedPort = await freePort()
  app = await launch(
    (home) => writeFile(join(home.dataDir, 'endpoints.json'), JSON.stringify([`http://127.0.0.1:${closedPort}/latest.json`])),
    { splashPicture: 'splash' },
  )
})

after(async () => {
  await app?.stop()
  await sim?.stop()
})

function guard(t) {
  if (skipReason) t.skip(skipReason)
  return !skipReason
}

// Adds a saved account through the login settings window, which the login
// window opened, checks it as the account to log in with and saves, which
// closes the settings window again.
async function addAccount(browser, home, { broker, account, centre }) {
  await waitVisible(browser, 'login-setting')
  await switchTo(browser, 'login-setting')
  if (!(await (await browser.$('.account-form')).isExisting())) {
    // opened on another panel: go to the account management first
    await click(browser, '.setting-sidebar [data-panel="3"]')
    await click(browser, '.add-account')
  }
  // The panels change with a transition: wait for the form's own select.
  await waitFor(async () => (await (await browser.$('.account-broker .el-select__wrapper')).isClickable().catch(() => false)) || null, {
    what: 'the account form',
  })
  if (broker) await choose(browser, '.account-broker', broker)
  await typeInto(browser, '.account-number input', account)
  await scriptDialogs(home, [{ command: 'open', result: KEY_FILE }])
  await click(browser, '.import-button')
  await waitFor(async () => (await (await browser.$('.account-key input')).getValue()).startsWith('MII'), {
    what: 'the imported key',
  })
  await choose(browser, '.account-centre', centre)
  await click(browser, '.confirm-button')
  await waitFor(async () => !(await (await browser.$('.account-form')).isExisting()), { what: 'the list again' })
  // An added account is not selected by itself: show its broker's accounts and check it.
  if (broker) await choose(browser, '.broker-filter', broker)
  await click(browser, `.account-table .row-check[data-key$="_${account}"]`)
  await waitFor(
    async () => (await (await browser.$(`.row-check[data-key$="_${account}"]`)).getAttribute('class')).includes('is-checked'),
    { what: `${account} checked` },
  )
  await click(browser, '.save-button')
  await waitVisible(browser, 'login-setting', false)
}

async function logIn(browser, { sites, password }) {
  await switchTo(browser, 'login')
  for (const site of sites) await choose(browser, '.site-select', site)
  await typeInto(browser, '.password-input input', password)
  await click(browser, '.login-button')
}

async function mainShows(browser) {
  await waitVisible(browser, 'main')
  await waitVisible(browser, 'login', false)
  await switchTo(browser, 'main')
  // the title bar names the account and, from its saved settings, its centre
  await waitFor(async () => (await text(browser, '[data-field="nav-account"]')) !== '', { what: 'the logged-in account' })
  return text(browser, '[data-field="nav-account"]')
}

// Logs out through the title bar's account menu and confirms the question.
async function logOut(browser) {
  await switchTo(browser, 'main')
  await accountMenuCommand(browser, 'logout', async () => (await browser.$('.logout-dialog .el-button--primary')).isDisplayed(), 'the log-out question')
  await click(browser, '.logout-dialog .el-button--primary')
  await waitVisible(browser, 'login')
  await waitVisible(browser, 'main', false)
}

describe('login road against the simulator', () => {
  it('a fresh start shows the splash, then the login window, with an unreachable update server', (t) =>
    guard(t) &&
    withScreenPicture('login-fresh-start', async () => {
      const { browser } = app
      // the splash was pictured at start (see before)
      await keepPicture(browser, 'login', 'login')
      await waitVisible(browser, 'splash', false)
      assert.deepEqual(await invokeIn(browser, 'splash', 'check_login_ready', {}), { ok: true, value: true })
      await switchTo(browser, 'login')
      // no saved account yet: the account field offers to add one
      assert.equal(await (await browser.$('.account-input input')).getAttribute('placeholder'), '点击添加账户')
      assert.equal(await isVisible(browser, 'update'), false)
    }))

  it('adds the demo account in the settings and logs in on both centres', (t) =>
    guard(t) &&
    withScreenPicture('login-both-centres', async () => {
      const { browser, home } = app
      await switchTo(browser, 'login')
      await click(browser, '[data-opens="account"]')
      await addAccount(browser, home, { account: '100001', centre: '双中心（上海+深圳）' })
      await switchTo(browser, 'login')
      assert.equal(await (await browser.$('.account-input input')).getValue(), '100001')
      await logIn(browser, { sites: ['模拟上海站点', '模拟深圳站点'], password: 'demo123' })
      assert.equal(await mainShows(browser), '100001 (双中心)')
      await keepPicture(browser, 'main', 'main-logged-in')
      assert.deepEqual(await askedDialogs(home).then((l) => l.map((d) => d.command)), ['open'])
      await logOut(browser)
    }))

  it('a wrong password shows the server text in a native message and keeps the form', (t) =>
    guard(t) &&
    withScreenPicture('login-wrong-password', async () => {
      const { browser, home } = app
      await switchTo(browser, 'login')
      // the account and its sites come back after the log-out
      assert.equal(await (await browser.$('.account-input input')).getValue(), '100001')
      const before = (await askedDialogs(home)).length
      await scriptDialogs(home, [{ command: 'message', result: null }])
      await typeInto(browser, '.password-input input', 'not-the-password')
      await click(browser, '.login-button')
      const asked = await waitFor(async () => {
        const list = await askedDialogs(home)
        return list.length > before ? list[before] : null
      }, { what: 'the error message box' })
      assert.equal(asked.command, 'message')
      assert.equal(asked.args.title, '连接失败')
      assert.equal(asked.args.kind, 'error')
      assert.match(asked.args.message, /账号或密码错误/)
      await waitFor(async () => (await (await browser.$('.login-button')).isEnabled()), { what: 'the button back' })
      assert.equal(await isVisible(browser, 'main'), false)
      assert.equal(await isVisible(browser, 'login'), true)
    }))

  it('adds an account of another broker and logs in on its one centre', (t) =>
    guard(t) &&
    withScreenPicture('login-one-centre', async () => {
      const { browser, home } = app
      await switchTo(browser, 'login')
      await click(browser, '.settings-button')
      await addAccount(browser, home, { broker: '演示证券', account: '100002', centre: '深圳中心' })
      await switchTo(browser, 'login')
      // The login window picks the new account up through the settings events.
      await waitFor(async () => ((await text(browser, '.broker-select .el-select__selection')) === '演示证券' ? true : null), {
        what: 'the new broker in the login form',
      })
      await logIn(browser, { sites: ['演示深圳站点'], password: 'demo456' })
      assert.equal(await mainShows(browser), '100002 (深圳中心)')
    }))
})
