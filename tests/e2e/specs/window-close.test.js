import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { after, before, describe, it } from 'node:test'
import { invokeIn, startApp, switchTo, waitForWindows, withScreenshot } from '../lib/app.js'
import { requestClose, windowByRole } from '../lib/x11.js'
import { waitFor } from '../lib/wait.js'

const run = promisify(execFile)
let browser

before(async () => {
  browser = await startApp()
  await waitForWindows(browser, ['main', 'login', 'login-setting', 'update', 'splash'])
})

after(async () => {
  await browser?.deleteSession().catch(() => {})
})

// Shows a window and waits until the window manager maps it.
async function shown(label) {
  await invokeIn(browser, label, 'show_window', { label })
  return waitFor(() => windowByRole(label), { what: `${label} mapped` })
}

async function gone(label) {
  await waitFor(async () => ((await windowByRole(label)) ? null : true), { what: `${label} hidden` })
}

async function listenOnce(label, event) {
  await switchTo(browser, label)
  await browser.execute((ev) => {
    window.__closeEvents = []
    window.__mabrint__.listen(ev, (e) => window.__closeEvents.push(e.event))
  }, event)
}

describe('closing windows', () => {
  it('hides the splash and brings login back from login-setting', () =>
    withScreenshot(browser, 'close-login-setting', async () => {
      const splash = await shown('splash')
      await requestClose(splash)
      await gone('splash')

      await shown('login')
      await invokeIn(browser, 'login', 'set_enabled_window', { label: 'login', enabled: false })
      const setting = await shown('login-setting')
      await invokeIn(browser, 'login', 'hide_window', { label: 'login' })
      await gone('login')
      await requestClose(setting)
      await gone('login-setting')
      await waitFor(() => windowByRole('login'), { what: 'login shown again' })
    }))

  it('keeps main open and tells its page', async () => {
    await listenOnce('main', 'main-window-close-requested')
    const main = await shown('main')
    await requestClose(main)
    await switchTo(browser, 'main')
    await waitFor(() => browser.execute(() => window.__closeEvents.length === 1 || null), {
      what: 'main-window-close-requested',
    })
    assert.ok(await windowByRole('main'), 'main is still mapped')
  })

  it('ends the program when login is closed', async () => {
    const bin = process.env.MABRINT_BIN
    const login = await shown('login')
    const before = (await run('pgrep', ['-f', '-x', `${bin} --automation`]).catch(() => ({ stdout: '' }))).stdout.trim()
    assert.ok(before, 'the program runs')
    await requestClose(login)
    await waitFor(async () => {
      const r = await run('pgrep', ['-f', '-x', `${bin} --automation`]).catch(() => ({ stdout: '' }))
      return r.stdout.trim() === '' ? true : null
    }, { what: 'the program to exit' })
  })
})
