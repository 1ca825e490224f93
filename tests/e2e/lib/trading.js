import assert from 'node:assert/strict'
import { invokeIn, switchTo } from './app.js'
import { appLoginAnswers, emitFrom, loginEvent, recordAppLogin } from './link.js'
import { waitVisible } from './ui.js'
import { waitFor } from './wait.js'

export const DEMO_PASSWORD = 'demo123'

// Saves the demo account (both centres) as the login settings window does and
// logs it in through the "login" event; resolves once the frame is up.
// `setting` (optional) is stored first: the login reads the settings.
export async function logInDemo(browser, ports, keyText, clusters, setting) {
  await emitFrom(browser, 'login-setting', 'save-settings', {
    security: 1,
    account: '100001',
    accounts: [{ securityId: 1, account: '100001', password: DEMO_PASSWORD, pubKey: keyText, cluster: 3 }],
  })
  const event = loginEvent(ports, { username: '100001', password: DEMO_PASSWORD, pubKey: keyText, clusters })
  const stored = await invokeIn(browser, 'login', 'db_set', { key: 'currentSite', value: event.sites.map((s) => s.siteValue) })
  assert.ok(stored.ok, String(stored.value))
  if (setting) {
    const saved = await invokeIn(browser, 'login', 'db_set', { key: 'setting', value: setting })
    assert.ok(saved.ok, String(saved.value))
  }
  await recordAppLogin(browser)
  await emitFrom(browser, 'login', 'login', event)
  await waitFor(async () => (await appLoginAnswers(browser)).some((a) => a.type === 'success'), { what: 'the login' })
  await waitVisible(browser, 'main')
  await switchTo(browser, 'main')
  await waitFor(async () => (await browser.$('.main-layout')).isExisting(), { what: 'the frame' })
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
