import { readFile, writeFile } from 'node:fs/promises'
import { execFile } from 'node:child_process'
import { mkdir } from 'node:fs/promises'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { artifactsDir } from './artifacts.js'
import { windowByRole } from './x11.js'
import { startApp, switchTo, waitForWindows } from './app.js'
import { createAppHome, startDriver } from './home.js'
import { waitFor } from './wait.js'

export const ALL_WINDOWS = ['main', 'login', 'login-setting', 'update', 'splash']

// Takes a picture of a window as soon as the X server maps it, for windows
// that are up only briefly (the splash).
async function pictureWhenMapped(label, name) {
  await mkdir(artifactsDir, { recursive: true })
  const file = join(artifactsDir, `${name}.png`)
  await waitFor(
    async () => {
      const id = await windowByRole(label)
      if (!id) return null
      await promisify(execFile)('import', ['-window', id, file])
      return true
    },
    { interval: 50, what: `a picture of ${label}` },
  )
  return file
}

// One program run in a home of its own: its driver, its browser session.
// `prepare(home)` runs before the program starts (e.g. to write endpoints.json);
// `splashPicture` names the picture of the splash kept at start; `home`
// starts the program again in the home of an earlier run (stopped with
// `stop({ keepHome: true })`).
export async function launch(prepare = async () => {}, { splashPicture, home: earlier } = {}) {
  const home = earlier ?? (await createAppHome())
  await prepare(home)
  const driver = await startDriver(home)
  let browser
  try {
    browser = await startApp({ port: driver.port })
    if (splashPicture) await pictureWhenMapped('splash', splashPicture)
    await waitForWindows(browser, ALL_WINDOWS)
  } catch (error) {
    await browser?.deleteSession().catch(() => {})
    await driver.stop()
    await home.remove()
    throw error
  }
  const run = {
    home,
    driver,
    browser,
    // The program again in the same home, after it ended (its data kept).
    async restart() {
      await run.browser.deleteSession().catch(() => {})
      run.browser = await startApp({ port: driver.port })
      await waitForWindows(run.browser, ALL_WINDOWS)
      return run.browser
    },
    async stop({ keepHome = false } = {}) {
      await run.browser.deleteSession().catch(() => {})
      await driver.stop()
      if (!keepHome) await home.remove()
    },
  }
  return run
}

export async function isVisible(browser, label) {
  await switchTo(browser, label)
  return (await browser.execute(() => document.visibilityState)) === 'visible'
}

export function waitVisible(browser, label, visible = true, timeout = 30_000) {
  return waitFor(async () => (await isVisible(browser, label)) === visible, {
    timeout,
    what: `${label} ${visible ? 'shown' : 'hidden'}`,
  })
}

// Waits for the window to be shown and keeps a picture of it, taken from the
// X server as the user sees it, as a test artefact. (The driver's own
// screenshot of a window that was created hidden can wait forever.)
export async function keepPicture(browser, label, name) {
  await waitVisible(browser, label)
  const id = await waitFor(() => windowByRole(label), { what: `${label} mapped` })
  await switchTo(browser, label)
  // let the page paint a frame once it is mapped
  await browser.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
  await mkdir(artifactsDir, { recursive: true })
  const file = join(artifactsDir, `${name}.png`)
  await promisify(execFile)('import', ['-window', id, file])
  return file
}

// The element's text content, trimmed (the driver's rendered text comes back
// empty for some kit elements).
export async function text(browser, selector) {
  return String(await (await browser.$(selector)).getProperty('textContent')).trim()
}

export async function typeInto(browser, selector, value) {
  const input = await browser.$(selector)
  await input.waitForDisplayed()
  await input.clearValue()
  await input.setValue(value)
}

export async function click(browser, selector) {
  const el = await browser.$(selector)
  await el.waitForClickable()
  await el.click()
}

// Opens a kit select and picks the shown option with this label (a site's
// label may go on with its address in brackets).
export async function choose(browser, selectSelector, label) {
  // A click that lands while the list is still opening can miss its option;
  // check the select took the choice and try again if it did not.
  for (let attempt = 1; ; attempt++) {
    await click(browser, `${selectSelector} .el-select__wrapper`)
    const option = await waitFor(
      async () => {
        for (const item of await browser.$$('.el-select-dropdown__item')) {
          if (!(await item.isDisplayed())) continue
          const shown = String(await item.getProperty('textContent')).trim()
          if (shown === label || shown.startsWith(`${label}(`)) return item
        }
        return null
      },
      { what: `option ${label}` },
    )
    // The list opens with a zoom: a click aimed at an option that is still
    // moving lands on its neighbour.
    await untilAtRest(browser, option, `the options of ${selectSelector} at rest`)
    await option.click()
    // close a multiple select's list again
    await browser.keys('Escape')
    // A list that is still fading out takes the clicks meant for what lies under it.
    await waitFor(
      async () =>
        (await browser.execute((el) => {
          const popper = el.closest('.el-popper')
          return !popper || !popper.isConnected || getComputedStyle(popper).display === 'none'
        }, option)) || null,
      { what: `the options of ${selectSelector} closed` },
    )
    // A multiple select may collapse its tags; only a single one shows the choice as text.
    if ((await browser.$$(`${selectSelector} .el-tag`)).length > 0) return
    const taken = await waitFor(
      async () => ((await text(browser, `${selectSelector} .el-select__selection`)).includes(label) ? true : null),
      { what: `${label} in ${selectSelector}`, timeout: 3_000 },
    ).catch(() => false)
    if (taken) return
    if (attempt === 3) throw new Error(`${selectSelector} did not take ${label}`)
  }
}

// Scripted native dialog answers (test builds): each call takes the next one.
export async function scriptDialogs(home, answers) {
  await writeFile(home.dialogs, JSON.stringify(answers))
}

// The dialog calls the program made so far: [{command, args}].
export async function askedDialogs(home) {
  const body = await readFile(`${home.dialogs}.asked`, 'utf8').catch(() => '')
  return body
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line))
}

// Runs a test body; when it fails, keeps a picture of the whole screen (taken
// from the X server, which never waits on a page).
export async function withScreenPicture(name, body) {
  try {
    return await body()
  } catch (error) {
    await mkdir(artifactsDir, { recursive: true })
    await promisify(execFile)('import', ['-window', 'root', join(artifactsDir, `${name}.png`)]).catch(() => {})
    throw error
  }
}

// Waits until the kit's popper holding the element (or the element itself)
// runs no animation: the driver aims at where an element was when it looked,
// and one still zooming in moves on under that point.
function untilAtRest(browser, element, what) {
  return waitFor(
    async () =>
      (await browser.execute((el) => (el.closest('.el-popper') ?? el).getAnimations({ subtree: true }).length === 0, element)) ||
      null,
    { what },
  )
}

// Clicks an element once its popper is at rest: a menu still zooming in moves
// its items down, and the click would take the item above.
export async function clickSettled(browser, selector) {
  const el = await browser.$(selector)
  await el.waitForClickable()
  await untilAtRest(browser, el, `${selector} at rest`)
  await el.click()
}

// Picks a command of the title bar's account menu and waits until `done`
// holds. A click that lands while the menu is still fading in can miss its
// item; then the menu is opened again and the item clicked once more.
export async function accountMenuCommand(browser, command, done, what) {
  for (let attempt = 1; ; attempt++) {
    const item = await browser.$(`.account-menu [data-command="${command}"]`)
    if (!(await item.isDisplayed().catch(() => false))) await click(browser, '.account-button')
    await clickSettled(browser, `.account-menu [data-command="${command}"]`)
    try {
      return await waitFor(done, { timeout: attempt < 3 ? 3_000 : 20_000, what })
    } catch (error) {
      if (attempt >= 3) throw error
    }
  }
}

// The rows an AG Grid list shows, one object per row (column id -> shown
// text), pinned parts merged by row index.
export const gridRows = (browser, listSelector) =>
  browser.execute((root) => {
    const rows = new Map()
    for (const row of document.querySelectorAll(`${root} .ag-row`)) {
      const index = row.getAttribute('row-index')
      const record = rows.get(index) ?? {}
      for (const cell of row.querySelectorAll('.ag-cell')) record[cell.getAttribute('col-id')] = cell.textContent.trim()
      rows.set(index, record)
    }
    return [...rows.values()]
  }, listSelector)
