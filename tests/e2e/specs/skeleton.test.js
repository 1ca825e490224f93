import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { driverPrograms, invokeIn, ownWindow, startApp, switchTo, waitForWindows, withScreenshot } from '../lib/app.js'
import { windowsOf, windowTitle } from '../lib/x11.js'
import { waitFor } from '../lib/wait.js'

// The configured windows, with the route each one shows once its page has
// booted ("/" redirects to the login route) and its native title.
const CONFIGURED = [
  { label: 'main', hash: '#/login', screen: 'login', title: 'Mabrint' },
  { label: 'login', hash: '#/login', screen: 'login', title: 'Mabrint' },
  { label: 'login-setting', hash: '#/login-setting', screen: 'login-setting', title: 'Mabrint' },
  { label: 'update', hash: '#/update', screen: 'update', title: 'Mabrint - 更新' },
]
const ALL_LABELS = [...CONFIGURED.map((w) => w.label), 'splash']

let browser

before(async () => {
  browser = await startApp()
  await waitForWindows(browser, ALL_LABELS)
})

after(async () => {
  // Ends the session, which closes the program the driver started.
  await browser?.deleteSession().catch(() => {})
})

function pageState() {
  return browser.execute(() => ({
    protocol: location.protocol,
    host: location.host,
    path: location.pathname,
    hash: location.hash,
    title: document.title,
    visibility: document.visibilityState,
    screen: document.querySelector('[data-screen]')?.getAttribute('data-screen') ?? null,
  }))
}

describe('configured windows', () => {
  it('each shows its route of the page from the app origin, hidden at first', () =>
    withScreenshot(browser, 'windows-routes', async () => {
      for (const w of CONFIGURED) {
        await switchTo(browser, w.label)
        // The screen element appears once module scripts have run under the policy.
        const state = await waitFor(async () => {
          const s = await pageState()
          return s.screen ? s : null
        }, { what: `the screen of ${w.label}` })
        assert.deepEqual(state, {
          protocol: 'mabrint:',
          host: 'app',
          path: '/index.html',
          hash: w.hash,
          title: 'Mabrint',
          // The login page shows its own window once it is ready; the others stay hidden.
          visibility: w.label === 'login' ? state.visibility : 'hidden',
          screen: w.screen,
        }, w.label)
      }
      await switchTo(browser, 'splash')
      const splash = await pageState()
      assert.equal(splash.path, '/splash.html')
      assert.equal(splash.title, 'Mabrint')
    }))

  it('the splash window carries the product name as its title', () =>
    withScreenshot(browser, 'splash-title', async () => {
      // The splash is the one window the program shows at start, once its page
      // has loaded. (Windows of other programs on the display are not counted.)
      const titles = await waitFor(async () => {
        const ids = await windowsOf(await driverPrograms())
        return ids.length ? Promise.all(ids.map(windowTitle)) : null
      }, { what: 'the splash window to be shown' })
      assert.deepEqual(titles, ['Mabrint'])
    }))

  it('each carries its configured title once shown', (t) =>
    withScreenshot(browser, 'windows-titles', async () => {
      // Hidden windows have no X window to read a title from; show each.
      for (const w of CONFIGURED) {
        const shown = await invokeIn(browser, w.label, 'show_window', { label: w.label })
        assert.deepEqual(shown, { ok: true, value: null }, `show_window ${w.label}`)
        // The login page may have shown its window already; find it by its role.
        const id = await waitFor(() => ownWindow(w.label), { what: `the X window of ${w.label}` })
        assert.equal(await windowTitle(id), w.title, w.label)
      }
    }))
})

describe('commands through the bridge', () => {
  it('answers a synchronous command with its JSON result', async () => {
    for (const label of ['login', 'splash']) {
      const answer = await invokeIn(browser, label, 'get_system_info', {})
      assert.deepEqual(answer, { ok: true, value: ['windows', 'x86_64'] }, label)
    }
  })

  it('rejects unknown names with a text naming them, matching names exactly', async () => {
    for (const name of ['no_such_command', 'Check_login_ready', 'check_login_ready ']) {
      const answer = await invokeIn(browser, 'main', name, {})
      assert.equal(answer.ok, false, name)
      assert.equal(typeof answer.value, 'string', name)
      assert.ok(answer.value.includes(name), `${JSON.stringify(answer.value)} names ${JSON.stringify(name)}`)
    }
  })

  it('rejects a missing or mistyped argument with a text naming the key and the command', async () => {
    for (const args of [{}, { path: 7 }, { path: null }, { path: ['/'] }]) {
      const answer = await invokeIn(browser, 'main', 'file_exists', args)
      assert.equal(answer.ok, false, JSON.stringify(args))
      assert.match(answer.value, /\bpath\b/, JSON.stringify(args))
      assert.match(answer.value, /\bfile_exists\b/, JSON.stringify(args))
    }
    // the same command with a good argument runs
    const answer = await invokeIn(browser, 'main', 'file_exists', { path: '/nonexistent/mabrint-e2e' })
    assert.deepEqual(answer, { ok: true, value: false })
  })

  it('hands a long answer over whole, as whole records and as rows, a __proto__ member as data', async () => {
    await switchTo(browser, 'main')
    const results = await browser.executeAsync(async (done) => {
      const inv = window.__mabrint__.invoke
      // Read as JSON by the engine a "__proto__" member would become a
      // prototype: an answer naming one goes as text, and keeps it.
      const check = async (tradeDate, withProto) => {
        const key = { security: 'e2e证券', account: 'e2e_1', tradeDate }
        const written = new Map()
        // about 700 KB of answer: the long form, past 256 KiB
        const records = []
        for (let i = 0; i < 3000; i += 1) {
          // members in the order the cache keeps them (by name), to compare as text
          const note = withProto && i === 0 ? JSON.parse('{"__proto__":{"x":1}}') : i % 3 ? null : [i, '二']
          const data = { entrustTime: 1_700_000_000 + i, id: i, name: `测试${i} 😀 "q" \\\\ \u2028`, note, price: i * 1.5, status: i % 7 }
          written.set(String(i), data)
          records.push([String(i), data])
        }
        await inv('trade_merge_records', { ...key, section: 'orders', records })
        const ask = (rows) => inv('trade_query_records', { ...key, section: 'orders', page: 1, pageSize: 5000, sortField: 'entrustTime', sortDirection: 'asc', rows })
        const whole = await ask(false)
        const inRows = await ask(true)
        // one flat list: shape, id, then that shape's values
        const fromRows = []
        for (let at = 0; at < inRows.rows.length; ) {
          const names = inRows.keys[inRows.rows[at]]
          const data = {}
          names.forEach((name, k) => (data[name] = inRows.rows[at + 2 + k]))
          fromRows.push([inRows.rows[at + 1], data])
          at += 2 + names.length
        }
        return {
          total: whole.total,
          text: JSON.stringify(whole).length,
          whole: whole.records.every((r) => JSON.stringify(r.data) === JSON.stringify(written.get(r.id))) && whole.records.length,
          rows: fromRows.every(([id, data]) => JSON.stringify(data) === JSON.stringify(written.get(id))) && fromRows.length,
          order: whole.records.map((r) => r.id).join() === fromRows.map(([id]) => id).join(),
          proto: JSON.stringify(whole.records[0].data.note),
        }
      }
      try {
        done([await check('20250102', false), await check('20250103', true)])
      } catch (error) {
        done({ error: String(error?.message ?? error) })
      }
    })
    assert.equal(results.error, undefined)
    for (const [k, result] of results.entries()) {
      assert.ok(result.text > 256 * 1024, `${result.text} characters`)
      assert.deepEqual(
        { total: result.total, whole: result.whole, rows: result.rows, order: result.order },
        { total: 3000, whole: 3000, rows: 3000, order: true },
      )
      assert.equal(result.proto, k === 0 ? '[0,"二"]' : '{"__proto__":{"x":1}}')
    }
  })

  it('keeps answering calls after a rejection', async () => {
    const rejected = await invokeIn(browser, 'update', 'no_such_command', {})
    const answered = await invokeIn(browser, 'update', 'check_db_ready', {})
    assert.equal(rejected.ok, false)
    assert.equal(typeof answered.value, 'boolean')
  })
})

describe('events between windows', () => {
  async function startRecording(label, event) {
    await switchTo(browser, label)
    await browser.execute((name) => {
      window.__e2eSeen = window.__e2eSeen || {}
      window.__e2eSeen[name] = []
      window.__mabrint__.listen(name, (e) => window.__e2eSeen[name].push(e))
    }, event)
  }

  async function seen(label, event) {
    await switchTo(browser, label)
    return browser.execute((name) => (window.__e2eSeen && window.__e2eSeen[name]) || [], event)
  }

  it('delivers an emitted event to every window, the sender included, payload intact', () =>
    withScreenshot(browser, 'events-emit', async () => {
      // U+2028 and U+2029 must survive the trip through script text.
      const payload = { n: 1, text: '中文 \u2028 \u2029 </script>', list: [1.5, null, true] }
      for (const label of ALL_LABELS) await startRecording(label, 'e2e-broadcast')
      await switchTo(browser, 'login')
      await browser.execute((p) => window.__mabrint__.emit('e2e-broadcast', p), payload)
      for (const label of ALL_LABELS) {
        const events = await waitFor(async () => {
          const list = await seen(label, 'e2e-broadcast')
          return list.length ? list : null
        }, { what: `e2e-broadcast in ${label}` })
        assert.deepEqual(events, [{ event: 'e2e-broadcast', payload }], label)
      }
    }))

  it('keeps an event payload member named __proto__ as data', async () => {
    const text = '{"__proto__":{"x":1},"b":[2,"中"]}'
    await switchTo(browser, 'login')
    await browser.execute(() => {
      window.__e2eProto = []
      window.__mabrint__.listen('e2e-proto', (e) => window.__e2eProto.push(JSON.stringify(e.payload)))
    })
    await switchTo(browser, 'main')
    await browser.execute((t) => window.__mabrint__.emit('e2e-proto', JSON.parse(t)), text)
    await switchTo(browser, 'login')
    const got = await waitFor(async () => {
      const list = await browser.execute(() => window.__e2eProto)
      return list.length ? list : null
    }, { what: 'e2e-proto in login' })
    assert.deepEqual(got, [text])
  })

  it('delivers emitTo only to the named window', () =>
    withScreenshot(browser, 'events-emit-to', async () => {
      for (const label of ALL_LABELS) {
        await startRecording(label, 'e2e-direct')
        await startRecording(label, 'e2e-marker')
      }
      await switchTo(browser, 'main')
      await browser.execute(async () => {
        await window.__mabrint__.emitTo('update', 'e2e-direct', 'for update')
        await window.__mabrint__.emit('e2e-marker', null)
      })
      // The marker was sent after the direct event: once it has arrived
      // everywhere, the direct event had its chance to arrive too.
      for (const label of ALL_LABELS) {
        await waitFor(async () => (await seen(label, 'e2e-marker')).length === 1, { what: `marker in ${label}` })
        const direct = await seen(label, 'e2e-direct')
        assert.deepEqual(direct, label === 'update' ? [{ event: 'e2e-direct', payload: 'for update' }] : [], label)
      }
    }))

  it('stops delivering to a handler once it is unlistened', async () => {
    await switchTo(browser, 'login-setting')
    await browser.execute(() => {
      window.__e2eGone = []
      const id = window.__mabrint__.listen('e2e-gone', (e) => window.__e2eGone.push(e))
      window.__mabrint__.unlisten('e2e-gone', id)
    })
    await startRecording('login-setting', 'e2e-after')
    await switchTo(browser, 'main')
    await browser.execute(async () => {
      await window.__mabrint__.emit('e2e-gone', 1)
      await window.__mabrint__.emit('e2e-after', 2)
    })
    await waitFor(async () => (await seen('login-setting', 'e2e-after')).length === 1, { what: 'e2e-after' })
    await switchTo(browser, 'login-setting')
    assert.deepEqual(await browser.execute(() => window.__e2eGone), [])
  })
})

describe('content-security policy', () => {
  it('refuses an inline script injected into the single-page application', async () => {
    await switchTo(browser, 'main')
    const outcome = await browser.execute(
      () =>
        new Promise((resolve) => {
          document.addEventListener(
            'securitypolicyviolation',
            (e) => resolve({ ran: window.__e2eInline === 1, directive: e.effectiveDirective }),
            { once: true },
          )
          const script = document.createElement('script')
          script.textContent = 'window.__e2eInline = 1'
          document.body.appendChild(script)
          // a script that ran did so synchronously on insertion
          if (window.__e2eInline === 1) resolve({ ran: true, directive: null })
        }),
    )
    assert.equal(outcome.ran, false)
    assert.match(outcome.directive, /^script-src/)
  })

  it('applies the inline style of the splash page, which carries the style nonce', async () => {
    await switchTo(browser, 'splash')
    const background = await browser.execute(() => getComputedStyle(document.body).backgroundImage)
    assert.match(background, /linear-gradient/)
  })
})

// Last: set_login_ready cannot be undone for the rest of the run.
describe('start-up hand-over', () => {
  // The login page readies itself at start: the splash goes, the login window comes.
  it('hides the splash once the login window is ready', () =>
    withScreenshot(browser, 'splash-hand-over', async () => {
      await waitFor(async () => {
        const ready = await invokeIn(browser, 'splash', 'check_login_ready', {})
        return ready.ok && ready.value === true ? true : null
      }, { what: 'login-ready' })
      await waitFor(() => ownWindow('login'), { what: 'the login window shown' })
      await waitFor(async () => ((await ownWindow('splash')) ? null : true), { what: 'the splash hidden' })
      await switchTo(browser, 'splash')
      assert.equal(await browser.execute(() => document.visibilityState), 'hidden')
    }))
})
