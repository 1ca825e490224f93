import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { after, before, describe, it } from 'node:test'
import { invokeIn, startApp, switchTo, waitForWindows, withScreenshot } from '../lib/app.js'
import { requestClose, windowByRole } from '../lib/x11.js'
import { waitFor } from '../lib/wait.js'

const run = promisify(execFile)
const LABELS = ['main', 'login', 'login-setting', 'update', 'splash']

// Shows a window and waits until the window manager maps it.
async function shown(browser, label) {
  await invokeIn(browser, label, 'show_window', { label })
  return waitFor(() => windowByRole(label), { what: `${label} mapped` })
}

async function gone(label) {
  await waitFor(async () => ((await windowByRole(label)) ? null : true), { what: `${label} hidden` })
}

// Only the driver's own program counts: another one running on the machine
// (a developer's, say) is not the one the test closed.
async function programRunning() {
  const { MABRINT_BIN: bin, MABRINT_DRIVER_PID: driver } = process.env
  if (!driver) throw new Error('MABRINT_DRIVER_PID must be set (use run.sh)')
  const r = await run('pgrep', ['-P', driver, '-f', '-x', `${bin} --automation`]).catch(() => ({ stdout: '' }))
  return r.stdout.trim() !== ''
}

async function programExits() {
  await waitFor(async () => ((await programRunning()) ? null : true), { what: 'the program to exit' })
}

describe('closing windows', () => {
  let browser
  before(async () => {
    browser = await startApp()
    await waitForWindows(browser, LABELS)
    // Start-up shows the login window once the splash has gone; a show that
    // came after the test hid the window would keep it on screen.
    await waitFor(() => windowByRole('login'), { what: 'the login window shown by start-up' })
    await gone('splash')
  })
  after(async () => {
    await browser?.deleteSession().catch(() => {})
  })

  it('hides the splash and brings login back from login-setting', () =>
    withScreenshot(browser, 'close-login-setting', async () => {
      const splash = await shown(browser, 'splash')
      await requestClose(splash)
      await gone('splash')

      await shown(browser, 'login')
      await invokeIn(browser, 'login', 'set_enabled_window', { label: 'login', enabled: false })
      const setting = await shown(browser, 'login-setting')
      await invokeIn(browser, 'login', 'hide_window', { label: 'login' })
      await gone('login')
      await requestClose(setting)
      await gone('login-setting')
      await waitFor(() => windowByRole('login'), { what: 'login shown again' })
    }))

  it('ends the program when login is closed', async () => {
    const login = await shown(browser, 'login')
    assert.ok(await programRunning(), 'the program runs')
    await requestClose(login)
    await programExits()
  })
})

describe('closing the main window', () => {
  let browser
  before(async () => {
    browser = await startApp()
    await waitForWindows(browser, LABELS)
  })
  after(async () => {
    await browser?.deleteSession().catch(() => {})
  })

  it('tells its page, which tidies up and ends the program', async () => {
    await switchTo(browser, 'main')
    await browser.execute(() => {
      window.__closeEvents = []
      window.__mabrint__.listen('main-window-close-requested', (e) => window.__closeEvents.push(e.event))
    })
    const main = await shown(browser, 'main')
    await requestClose(main)
    // The window stays up until the page has reset and asked to close the app.
    await programExits()
  })
})
