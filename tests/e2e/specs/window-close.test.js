import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { driverPrograms, invokeIn, ownWindow, startApp, switchTo, waitForWindows, withScreenshot } from '../lib/app.js'
import { requestClose } from '../lib/x11.js'
import { waitFor } from '../lib/wait.js'

const LABELS = ['main', 'login', 'login-setting', 'update', 'splash']

// Windows and the program are the driver's own: another program's window of
// the same role on the display is not the one to close or to wait for.

// Shows a window and waits until the window manager maps it.
async function shown(browser, label) {
  await invokeIn(browser, label, 'show_window', { label })
  return waitFor(() => ownWindow(label), { what: `${label} mapped` })
}

async function gone(label) {
  await waitFor(async () => ((await ownWindow(label)) ? null : true), { what: `${label} hidden` })
}

async function programRunning() {
  return (await driverPrograms()).length > 0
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
    await waitFor(() => ownWindow('login'), { what: 'the login window shown by start-up' })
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
      await waitFor(() => ownWindow('login'), { what: 'login shown again' })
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
