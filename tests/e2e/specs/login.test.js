import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdir, rm, writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { invokeIn, switchTo } from '../lib/app.js'
import { createAppHome, freePort, portIsFree, programsInHome, stopGroup, stopProcesses } from '../lib/home.js'
import { KEY_FILE, waitForLog } from '../lib/link.js'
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
import { windowPids, windowsByRole } from '../lib/x11.js'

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
async function addAccount(browser, home, { broker, account, centre, password }) {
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
  if (password) {
    await click(browser, '.save-password')
    await typeInto(browser, '.account-password input', password)
  }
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

describe('start-up recovery', () => {
  it('a database that cannot be opened: the login window asks to restart, and the restarted program opens it', async () => {
    const closedPort = await freePort()
    // the windows of this file's other run
    const others = await windowPids()
    const windowOf = async (label, owned) => (await windowsByRole(label)).find((w) => !others.has(w.pid) && owned(w.pid))
    const broken = await launch(async (home) => {
      await writeFile(join(home.dataDir, 'endpoints.json'), JSON.stringify([`http://127.0.0.1:${closedPort}/latest.json`]))
      // a folder where the database file belongs
      await mkdir(join(home.dataDir, 'app.db'))
      await scriptDialogs(home, [{ command: 'ask', result: true }])
    })
    const { browser, home } = broken
    try {
      const first = await waitForLog(home.dataDir, 'startup.log', (log) => log.includes('database_init_failed'), 'the failed start')
      assert.doesNotMatch(first, /\[db_ready\]/)
      const oldPid = (await waitFor(() => windowOf('splash', () => true), { what: 'the splash shown' })).pid
      assert.deepEqual(await invokeIn(browser, 'login', 'check_db_ready', {}), { ok: true, value: false })
      // what the user mends before answering; nothing in the running program retries
      await rm(join(home.dataDir, 'app.db'), { recursive: true })

      // the page waits 20 s for the database, then shows the login window and asks
      const asked = await waitFor(async () => (await askedDialogs(home)).find((d) => d.command === 'ask'), {
        what: 'the restart question',
        timeout: 40_000,
      })
      assert.deepEqual([asked.args.message, asked.args.title, asked.args.kind], ['数据加载失败，是否重启应用？', 'Mabrint', 'error'])
      // yes: a new program starts and this one ends
      const login = await waitFor(() => windowOf('login', (pid) => pid !== oldPid), {
        what: 'the login window of the restarted program',
        timeout: 40_000,
      })
      await waitFor(async () => !(await windowPids()).has(oldPid), { what: 'the first program gone' })
      // one program is left in the home: the restarted one, whose window that is
      await waitFor(async () => (await programsInHome(home)).join() === String(login.pid), {
        what: 'the restarted program alone in the home',
      })
      // its window can come up before its start-up thread has begun the log afresh
      const second = await waitForLog(
        home.dataDir,
        'startup.log',
        (log) => log.includes('[db_ready]') && !log.includes('database_init_failed'),
        'the restarted program ready in a fresh log',
      )
      // a fresh log of its own, ending ready
      assert.match(second.split('\n')[0], /startup_thread_start/)
      assert.match(second, /\[db_ready\]/)
      assert.doesNotMatch(second, /database_init_failed/)
    } finally {
      // The restarted program is no driver's, and its window may never have
      // been seen: it is found by its home, and gone before the next test
      // looks at the display.
      await stopProcesses(await programsInHome(home))
      await broken.stop()
    }
  })

  it('a splash page that never loads: the splash still shows, and the login window comes after it', async () => {
    const home = await createAppHome()
    const closedPort = await freePort()
    await writeFile(join(home.dataDir, 'endpoints.json'), JSON.stringify([`http://127.0.0.1:${closedPort}/latest.json`]))
    // started as a user starts it, not through the driver: its splash page is held back for good
    const program = spawn(process.env.MABRINT_BIN, [], {
      env: { ...process.env, ...home.env, MABRINT_TEST_HOLD_PAGE: '/splash.html' },
      detached: true,
      stdio: 'ignore',
    })
    const exited = new Promise((resolve) => program.once('exit', resolve))
    // this program's window of a label, among those of the other runs on the display
    const windowOf = async (label) => (await windowsByRole(label)).find((w) => w.pid === program.pid)
    try {
      await waitFor(() => windowOf('splash'), { what: 'the splash shown without its page' })
      // the login page readies itself, and shows once it has waited for the splash long enough
      await waitFor(() => windowOf('login'), { what: 'the login window shown', timeout: 30_000 })
      assert.ok(await windowOf('splash'), 'the splash, whose page never ran, stays up')
    } finally {
      stopGroup(program.pid)
      await Promise.race([exited, new Promise((r) => setTimeout(r, 5_000))])
      stopGroup(program.pid, 'SIGKILL')
      await home.remove()
    }
  })
})

// A crash between creating the sealing key file and writing it leaves it
// empty; such a file never sealed anything and must not block saving.
describe('saved state across a restart', () => {
  let own
  before(async () => {
    if (skipReason) return
    const closedPort = await freePort()
    own = await launch(async (home) => {
      await writeFile(join(home.dataDir, 'endpoints.json'), JSON.stringify([`http://127.0.0.1:${closedPort}/latest.json`]))
      await writeFile(join(home.dataDir, 'secret.key'), '')
    })
  })
  after(async () => {
    await own?.stop()
  })

  it('with an empty key file an account saves with its password, and the next start logs in with it', (t) =>
    guard(t) &&
    withScreenPicture('login-empty-key-file', async () => {
      let { browser } = own
      await switchTo(browser, 'login')
      await click(browser, '[data-opens="account"]')
      await addAccount(browser, own.home, { account: '100001', centre: '深圳中心', password: 'demo123' })
      browser = await own.restart()
      await waitVisible(browser, 'login')
      await switchTo(browser, 'login')
      await waitFor(async () => (await (await browser.$('.password-input input')).getValue()) === 'demo123', {
        what: 'the saved password in the login form',
      })
      await choose(browser, '.site-select', '模拟深圳站点')
      await click(browser, '.login-button')
      assert.equal(await mainShows(browser), '100001 (深圳中心)')
    }))

  // The page saves without waiting for the previous save to be answered.
  it('settings saved back to back keep the last one, also after a restart', (t) =>
    guard(t) &&
    withScreenPicture('login-settings-order', async () => {
      let { browser } = own
      const saveAll = (values) =>
        browser.execute(
          (list) => Promise.all(list.map((value) => window.__mabrint__.invoke('db_set', { key: 'setting', value }))).then(() => true),
          values,
        )
      const stored = async () => (await invokeIn(browser, 'login', 'db_get', { key: 'setting' })).value
      await switchTo(browser, 'login')
      for (let round = 0; round < 30; round++) {
        const pair = [
          { singleTradeAck: true, maxTradeMoney: round },
          { singleTradeAck: false, maxTradeMoney: round },
        ]
        assert.equal(await saveAll(pair), true)
        assert.deepEqual(await stored(), pair[1], `two saves, round ${round}`)
      }
      let many
      for (let round = 0; round < 5; round++) {
        many = Array.from({ length: 200 }, (_, i) => ({ singleTradeAck: i % 2 === 0, maxTradeMoney: 1000 * round + i }))
        assert.equal(await saveAll(many), true)
        assert.deepEqual(await stored(), many.at(-1), `200 saves, round ${round}`)
      }
      browser = await own.restart()
      await waitVisible(browser, 'login')
      assert.deepEqual(await stored(), many.at(-1))
    }))
})
