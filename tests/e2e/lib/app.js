import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { remote } from 'webdriverio'
import { screenshot } from './artifacts.js'
import { waitFor } from './wait.js'
import { windowsByRole } from './x11.js'

// Starts the executable through WebKitWebDriver; run.sh provides the driver's
// port and the binary. `port` picks another driver (see home.js).
export async function startApp({ port: driverPort } = {}) {
  const port = driverPort ?? Number(process.env.MABRINT_DRIVER_PORT)
  const binary = process.env.MABRINT_BIN
  if (!port || !binary) throw new Error('MABRINT_DRIVER_PORT and MABRINT_BIN must be set (use run.sh)')
  return remote({
    hostname: '127.0.0.1',
    port,
    path: '/',
    logLevel: process.env.MABRINT_E2E_LOG ?? 'warn',
    connectionRetryCount: 0,
    connectionRetryTimeout: 60_000,
    capabilities: {
      // WebKitWebDriver speaks the classic protocol only.
      'wdio:enforceWebDriverClassic': true,
      // The driver starts this binary with exactly these arguments; it adds
      // none of its own, and the program accepts a session only with this one.
      'webkitgtk:browserOptions': { binary, args: ['--automation'] },
    },
  })
}

// The process ids of the programs run.sh's driver started that still run.
// Only these are the tests' own: the display and the machine may hold others
// (one an earlier test left running, a developer's).
export async function driverPrograms() {
  const { MABRINT_BIN: bin, MABRINT_DRIVER_PID: driver } = process.env
  if (!driver) throw new Error('MABRINT_DRIVER_PID must be set (use run.sh)')
  const pgrep = promisify(execFile)('pgrep', ['-P', driver, '-f', '-x', `${bin} --automation`])
  const { stdout } = await pgrep.catch(() => ({ stdout: '' }))
  return stdout.split(/\s+/).filter(Boolean).map(Number)
}

// The shown X window of `label` of the driver's own program, or null.
export async function ownWindow(label) {
  const own = await driverPrograms()
  return (await windowsByRole(label)).find((w) => own.includes(w.pid))?.id ?? null
}

// Label of the page in the current window handle; null before the bridge
// script has run in a document.
function currentLabel(browser) {
  return browser.execute(() => (window.__mabrint__ ? window.__mabrint__.label : null))
}

// Every window of the app is a window handle of the session. Maps each
// label to its handle.
export async function windowHandles(browser) {
  const byLabel = new Map()
  for (const handle of await browser.getWindowHandles()) {
    await browser.switchToWindow(handle)
    const label = await currentLabel(browser)
    if (label) byLabel.set(label, handle)
  }
  return byLabel
}

export async function waitForWindows(browser, labels, timeout = 30_000) {
  return waitFor(
    async () => {
      const handles = await windowHandles(browser)
      return labels.every((label) => handles.has(label)) ? handles : null
    },
    { timeout, what: `windows ${labels.join(', ')}` },
  )
}

export async function switchTo(browser, label) {
  const handles = await windowHandles(browser)
  const handle = handles.get(label)
  if (!handle) throw new Error(`no window labelled ${label} (have ${[...handles.keys()].join(', ')})`)
  await browser.switchToWindow(handle)
}

// Calls a command through the page bridge of one window; the outcome is
// {ok, value} so rejections can be inspected like answers.
export async function invokeIn(browser, label, cmd, args) {
  await switchTo(browser, label)
  return browser.execute(
    (c, a) =>
      window.__mabrint__.invoke(c, a).then(
        (value) => ({ ok: true, value }),
        (value) => ({ ok: false, value }),
      ),
    cmd,
    args,
  )
}

// Runs a test body and keeps a screenshot of the current window when it fails.
export async function withScreenshot(browser, name, body) {
  try {
    return await body()
  } catch (error) {
    if (browser) await screenshot(browser, name)
    throw error
  }
}
