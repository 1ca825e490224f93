import assert from 'node:assert/strict'
import { writeFile } from 'node:fs/promises'
import { createServer } from 'node:http'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { invokeIn, switchTo } from '../lib/app.js'
import { isVisible, keepPicture, launch, text, waitVisible, withScreenPicture } from '../lib/ui.js'
import { waitFor } from '../lib/wait.js'

// A release whose minimum version is above the page's 1.7.9: a forced update.
const MANIFEST = {
  version: '1.8.0',
  minimumVersion: '1.8.0',
  notes: '修复已知问题,优化登录速度',
  pub_date: '2025-01-02T08:00:00Z',
  platforms: { 'linux-x86_64': { url: 'http://127.0.0.1:1/mabrint.tar.gz', signature: 'unused' } },
}

let server
let app
const served = []

before(async () => {
  // Plain HTTP on loopback: the updater settings allow it.
  server = createServer((req, res) => {
    served.push(req.url)
    res.writeHead(200, { 'content-type': 'application/json' })
    res.end(JSON.stringify(MANIFEST))
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const url = `http://127.0.0.1:${server.address().port}/latest.json`
  app = await launch((home) => writeFile(join(home.dataDir, 'endpoints.json'), JSON.stringify([url])))
})

after(async () => {
  await app?.stop()
  await new Promise((resolve) => server?.close(resolve))
})

describe('forced update at start', () => {
  it('shows the update window and keeps the login window hidden', () =>
    withScreenPicture('update-forced', async () => {
      const { browser } = app
      await keepPicture(browser, 'update', 'update')
      await switchTo(browser, 'update')
      assert.equal(await text(browser, '.update-version'), '1.8.0')
      const notes = await browser.execute(() => [...document.querySelectorAll('.notes li')].map((li) => li.textContent))
      assert.deepEqual(notes, ['修复已知问题', '优化登录速度'])
      assert.ok(served.includes('/latest.json'), 'the update server was asked')

      // The login reported ready, so the splash goes; the login window would
      // show itself at the latest 5 s after that, but a forced update keeps it.
      await waitVisible(browser, 'splash', false)
      assert.deepEqual(await invokeIn(browser, 'login', 'check_login_ready', {}), { ok: true, value: true })
      const hiddenSince = Date.now()
      await waitFor(
        async () => {
          assert.equal(await isVisible(browser, 'login'), false, 'the login window stays hidden')
          return Date.now() - hiddenSince > 6_000
        },
        { timeout: 20_000, interval: 500, what: 'the login window to stay hidden past its 5 s wait' },
      )
      assert.equal(await isVisible(browser, 'update'), true)
    }))
})
