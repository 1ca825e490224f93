// A minimized window draws no frames and runs its timers about once a second:
// pushes must still reach the main window's subscribers (its lists among
// them) meanwhile, not pile up until it shows again.
import assert from 'node:assert/strict'
import { before, describe, it } from 'node:test'
import { switchTo } from '../lib/app.js'
import { collect, collected, control, demoKeyText, logInThroughEvent, simAndApp } from '../lib/link.js'
import { windowByRole, xdotool } from '../lib/x11.js'
import { withScreenPicture } from '../lib/ui.js'
import { waitFor } from '../lib/wait.js'

const ctx = simAndApp()
let keyText

before(async () => {
  keyText = await demoKeyText()
})

const visibility = (browser) => browser.execute(() => document.visibilityState)
// The statuses of the order as the subscribers were handed them, in order.
const delivered = async (browser, id) => ((await collected(browser))['101'] ?? []).flat().filter((o) => o.id === id).map((o) => o.status)

describe('a minimized main window', () => {
  it('hands pushed orders to its subscribers while minimized', async (t) => {
    if (!ctx.guard(t)) return
    const { browser } = ctx.app
    await withScreenPicture('minimized-window', async () => {
      await logInThroughEvent(browser, ctx.sim.ports, { username: '100001', password: 'demo123', pubKey: keyText, clusters: [1] })
      await collect(browser, ['101'])
      const main = await windowByRole('main')
      assert.ok(main, 'the main window is mapped')
      await xdotool('windowminimize', Number(main))
      await switchTo(browser, 'main')
      await waitFor(async () => (await visibility(browser)) === 'hidden', { what: 'the main page hidden' })
      const push = (status, orderSeq) =>
        control(ctx.sim.ports, 'POST', '/control/push', {
          cluster: 1,
          cmd: '101',
          data: { id: 'MIN-1', xid: 'MIN-1', code: '600000', market: 1, side: 1, price: 100000, quantity: 100, status, orderSeq },
        })
      // a new order, then its change: both handed over, in order, before the window shows again
      await push(4, 901)
      await waitFor(async () => (await delivered(browser, 'MIN-1')).length === 1, { what: 'the new order delivered while minimized', timeout: 15_000 })
      await push(5, 902)
      await waitFor(async () => (await delivered(browser, 'MIN-1')).length === 2, { what: 'its change delivered while minimized', timeout: 15_000 })
      assert.deepEqual(await delivered(browser, 'MIN-1'), [4, 5])
      assert.equal(await visibility(browser), 'hidden', 'still minimized')
      await xdotool('windowactivate', Number(main))
      await waitFor(async () => (await visibility(browser)) === 'visible', { what: 'the main page shown again' })
      assert.deepEqual(await delivered(browser, 'MIN-1'), [4, 5], 'nothing handed over twice once shown')
    })
  })
})
