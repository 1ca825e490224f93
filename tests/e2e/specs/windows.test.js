// The windows as a desktop user meets them: moved by their headers, kept on
// their own pages, marked with the application's icon, handing the focus back
// where it belongs, and the login captcha drawn when it is switched on.
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { describe, it } from 'node:test'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'
import { invokeIn, switchTo } from '../lib/app.js'
import {
  appLoginAnswers,
  demoKeyText,
  emitFrom,
  loginEvent,
  recordAppLogin,
  simAndApp,
} from '../lib/link.js'
import { accountMenuCommand, click, isVisible, keepPicture, waitVisible, withScreenPicture } from '../lib/ui.js'
import { waitFor } from '../lib/wait.js'
import { activeWindow, windowByRole, windowGeometry, windowIcons, xdotool } from '../lib/x11.js'

const ctx = simAndApp()
const ICONS = fileURLToPath(new URL('../../../web/public/icons/', import.meta.url))
const DROP_SOURCE = fileURLToPath(new URL('../tools/drop-source.c', import.meta.url))
const CURSOR_NAME = fileURLToPath(new URL('../tools/cursor-name.c', import.meta.url))
const PASSWORD = 'demo123'

async function show(browser, label) {
  const shown = await invokeIn(browser, label, 'show_window', { label })
  assert.ok(shown.ok, String(shown.value))
  await waitVisible(browser, label)
  return waitFor(() => windowByRole(label), { what: `${label} mapped` })
}

async function hide(browser, label) {
  await invokeIn(browser, label, 'hide_window', { label })
  await waitVisible(browser, label, false)
}

// A point of the window's page (CSS pixels) inside `selector` where a press
// lands on a drag region and not on one of its "no-drag" parts.
async function dragPoint(browser, label, selector) {
  await switchTo(browser, label)
  const point = await browser.execute((s) => {
    const box = document.querySelector(s)?.getBoundingClientRect()
    if (!box) return null
    // Clear of the bands along a resizable window's edges, which resize it.
    for (let y = box.top + 8; y < box.bottom - 2; y += 4)
      for (let x = box.left + 8; x < box.right - 8; x += 6) {
        const hit = document.elementFromPoint(x, y)
        if (hit && getComputedStyle(hit).getPropertyValue('--mabrint-app-region').trim() === 'drag')
          return { x: Math.round(x), y: Math.round(y) }
      }
    return null
  }, selector)
  assert.ok(point, `no drag region under ${selector} in ${label}`)
  return point
}

// Presses at `from` (screen pixels) and drags the pointer to `to`. The
// window manager takes over once the press has reached the program, so the
// pointer creeps towards `to` until `follows(geometry)` says the window
// follows (by default, towards `to`; `creep` gives another way, in steps of
// -1, 0 or 1 px per axis), then goes the whole way and waits for
// `arrived(geometry, crept)`.
// Past 20 px it keeps moving by one pixel to and fro: a move that the program
// starts late still needs pointer motion to follow. Returns how far it crept.
async function pressAndDrag(id, from, to, { follows, arrived, what, stuck = (e) => e, creep }) {
  const way = creep ?? { x: Math.sign(to.x - from.x), y: Math.sign(to.y - from.y) }
  await xdotool('mousemove', from.x, from.y)
  await xdotool('mousedown', 1)
  let crept = 0
  let step = 0
  try {
    await waitFor(
      async () => {
        step += 1
        const k = step <= 20 ? step : 20 - (step % 2)
        crept = Math.max(crept, k)
        await xdotool('mousemove', from.x + way.x * k, from.y + way.y * k)
        return follows(await windowGeometry(id))
      },
      { interval: 50, what: `${what} following the pointer` },
    ).catch(async (error) => {
      throw await stuck(error)
    })
    await xdotool('mousemove', to.x, to.y)
    await waitFor(async () => arrived(await windowGeometry(id), crept), { what })
  } finally {
    await xdotool('mouseup', 1)
  }
  return crept
}

// Presses on the header and drags the pointer by (dx, dy).
async function dragBy(browser, label, selector, dx, dy) {
  const id = await windowByRole(label)
  const before = await windowGeometry(id)
  const at = await dragPoint(browser, label, selector)
  const start = { x: before.x + at.x, y: before.y + at.y }
  // What the page saw of the press, for the message when the window stays put.
  await browser.execute(() => {
    if (!window.__dragSeen) {
      for (const type of ['mousedown', 'mousemove', 'mouseup'])
        window.addEventListener(type, (e) => window.__dragSeen.push(`${type} ${e.detail} ${e.buttons} ${e.screenX},${e.screenY}`), true)
    }
    window.__dragSeen = []
  })
  const crept = await pressAndDrag(id, start, { x: start.x + dx, y: start.y + dy }, {
    follows: (now) => now.x !== before.x || now.y !== before.y,
    arrived: (now) => now.x > before.x + dx - 25,
    what: `${label} moved`,
    creep: { x: 1, y: 1 },
    stuck: async (error) => {
      const seen = await browser.execute(() => window.__dragSeen.slice(0, 12)).catch(() => [])
      return new Error(`${error.message}; the page saw: ${seen.join(' | ')}`)
    },
  })
  const after = await windowGeometry(id)
  // What the pointer travelled before the move began is the only loss, and the same on both axes.
  const lostX = before.x + dx - after.x
  const lostY = before.y + dy - after.y
  assert.ok(lostX >= 0 && lostX <= crept, `${label}: moved ${after.x - before.x} of ${dx} px (crept ${crept})`)
  assert.equal(lostY, lostX, `${label}: moved (${after.x - before.x}, ${after.y - before.y}) for (${dx}, ${dy})`)
  return after
}

// Drags a window's edge or corner at `from` by (dx, dy) until `done(geometry,
// crept)`; returns how far the pointer crept before the size followed.
async function resizeBy(id, from, dx, dy, done) {
  const before = await windowGeometry(id)
  return pressAndDrag(id, from, { x: from.x + dx, y: from.y + dy }, {
    follows: (now) => now.width !== before.width || now.height !== before.height,
    arrived: done,
    what: 'the window resized',
  })
}

// Screen points on a window's edges and corners, 2 px inside.
const edgePoint = (g, where) => {
  const x = { w: g.x + 2, e: g.x + g.width - 3, c: g.x + Math.round(g.width / 2) }
  const y = { n: g.y + 2, s: g.y + g.height - 3, c: g.y + Math.round(g.height / 2) }
  return { x: where.includes('w') ? x.w : where.includes('e') ? x.e : x.c, y: where.includes('n') ? y.n : where.includes('s') ? y.s : y.c }
}

// Builds the tool that names the cursor the X server shows; returns a function
// that puts the pointer at a screen point and resolves with the name once
// `settled(name)` holds, and a clean-up.
async function cursorProbe() {
  const dir = await mkdtemp(join(tmpdir(), 'mabrint-cursor-'))
  const exec = promisify(execFile)
  const flags = (await exec('pkg-config', ['--cflags', '--libs', 'xfixes', 'x11'])).stdout.trim().split(/\s+/)
  const tool = join(dir, 'cursor-name')
  await exec('cc', ['-o', tool, CURSOR_NAME, ...flags])
  const at = async (point, settled, what) => {
    await xdotool('mousemove', point.x, point.y)
    return waitFor(
      async () => {
        const name = (await exec(tool)).stdout.trim()
        return (await settled(name)) ? name : null
      },
      { what },
    )
  }
  return { at, remove: () => rm(dir, { recursive: true, force: true }) }
}

const RESIZE_CURSORS = { n: 'n-resize', s: 's-resize', w: 'w-resize', e: 'e-resize', nw: 'nw-resize', ne: 'ne-resize', sw: 'sw-resize', se: 'se-resize' }

// The pixels of a window as the X server shows them: [r, g, b] by position.
async function windowPixels(id) {
  const exec = promisify(execFile)
  const { stdout: png } = await exec('import', ['-window', String(id), 'png:-'], { encoding: 'buffer', maxBuffer: 1 << 26 })
  const child = execFile('convert', ['png:-', '-depth', '8', 'rgb:-'], { encoding: 'buffer', maxBuffer: 1 << 26 })
  child.stdin.end(png)
  const chunks = []
  child.stdout.on('data', (c) => chunks.push(c))
  await new Promise((resolve, reject) => child.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`convert ${code}`)))))
  return Buffer.concat(chunks)
}

// The program's stderr, as the driver keeps it.
const programLog = () => readFile(join(ctx.app.home.root, 'webdriver.log'), 'utf8').catch(() => '')

// The icon file's pixels as _NET_WM_ICON holds them: ARGB, one number each.
async function iconPixels(size) {
  const { stdout } = await promisify(execFile)(
    'convert',
    [join(ICONS, `mabrint-${size}.png`), '-depth', '8', 'rgba:-'],
    { encoding: 'buffer', maxBuffer: 1 << 24 },
  )
  const out = []
  for (let i = 0; i < stdout.length; i += 4)
    out.push(((stdout[i + 3] << 24) | (stdout[i] << 16) | (stdout[i + 1] << 8) | stdout[i + 2]) >>> 0)
  return out
}

// Drags `file` from a small GTK window, as from a file manager, and drops it
// at `at` (screen pixels): a real XDND drag driven by the pointer.
async function dropFileAt(file, at) {
  const dir = await mkdtemp(join(tmpdir(), 'mabrint-drop-'))
  const exec = promisify(execFile)
  let source
  try {
    const flags = (await exec('pkg-config', ['--cflags', '--libs', 'gtk+-3.0'])).stdout.trim().split(/\s+/)
    await exec('cc', ['-o', join(dir, 'drop-source'), DROP_SOURCE, ...flags])
    // Out of the way of the drop point, in the screen's top-left or bottom-right corner.
    const corner = at.x < 400 && at.y < 300 ? { x: 1300, y: 800 } : { x: 20, y: 20 }
    source = spawn(join(dir, 'drop-source'), [file, String(corner.x), String(corner.y)], { stdio: ['ignore', 'pipe', 'inherit'] })
    let said = ''
    source.stdout.on('data', (chunk) => (said += chunk))
    const id = await waitFor(() => windowByRole('drop-source'), { what: 'the drop source mapped' })
    const g = await windowGeometry(id)
    const covers = at.x >= g.x && at.x < g.x + g.width && at.y >= g.y && at.y < g.y + g.height
    assert.ok(!covers, `the drop source at ${JSON.stringify(g)} covers the drop point`)
    const from = { x: g.x + Math.round(g.width / 2), y: g.y + Math.round(g.height / 2) }
    await xdotool('mousemove', from.x, from.y)
    await xdotool('mousedown', 1)
    try {
      // Past the drag threshold, then the way to the target in steps, since
      // XDND follows pointer motion.
      let step = 0
      await waitFor(
        async () => {
          step = Math.min(step + 4, 40)
          await xdotool('mousemove', from.x + step, from.y + step)
          return said.includes('drag-begin')
        },
        { interval: 50, what: 'the drag begun' },
      )
      const begin = { x: from.x + step, y: from.y + step }
      for (let i = 1; i <= 10; i++)
        await xdotool('mousemove', Math.round(begin.x + ((at.x - begin.x) * i) / 10), Math.round(begin.y + ((at.y - begin.y) * i) / 10))
      // The target answers each position: small moves until it takes the drop.
      let jiggle = 0
      await waitFor(
        async () => {
          await xdotool('mousemove', at.x + (jiggle++ % 2), at.y)
          return said.includes('accepted')
        },
        { interval: 50, what: 'the window taking the drop' },
      )
    } finally {
      await xdotool('mouseup', 1)
    }
    await waitFor(() => said.includes('drag-end'), { what: 'the drag ended' })
    assert.match(said, /drag-end dropped/)
  } finally {
    if (source && source.exitCode === null) {
      const gone = new Promise((resolve) => source.once('exit', resolve))
      source.kill()
      await gone
    }
    await rm(dir, { recursive: true, force: true })
  }
}

describe('windows of a desktop application', () => {
  it('the main window shows its background colour before its page has painted', (t) =>
    ctx.guard(t) &&
    withScreenPicture('windows-first-frame', async () => {
      const { browser } = ctx.app
      // The page's process is kept busy while the window maps for the first
      // time: what the window shows then is what the program drew itself.
      await switchTo(browser, 'main')
      const BUSY_MS = 5000
      // The call goes out once its own task has ended; the busy one comes next.
      await browser.execute((ms) => {
        setTimeout(() => void window.__mabrint__.invoke('show_window', { label: 'main' }), 0)
        setTimeout(() => {
          window.__busyUntil = Date.now() + ms
          while (Date.now() < window.__busyUntil);
        }, 0)
      }, BUSY_MS)
      const started = Date.now()
      const id = await waitFor(() => windowByRole('main'), { interval: 20, what: 'main mapped' })
      const mapped = Date.now() - started
      const g = await windowGeometry(id)
      // The first captures may come before anything is drawn (black).
      const centre = await waitFor(
        async () => {
          const pixels = await windowPixels(id)
          const at = (Math.round(g.height / 2) * g.width + Math.round(g.width / 2)) * 3
          const rgb = [pixels[at], pixels[at + 1], pixels[at + 2]]
          return rgb.some((v) => v !== 0) && { rgb, pixels, when: Date.now() }
        },
        { interval: 20, timeout: BUSY_MS, what: 'the window drawn' },
      )
      const busyUntil = await browser.execute(() => window.__busyUntil)
      assert.ok(centre.when < busyUntil, `captured ${centre.when - started} ms after the start (mapped after ${mapped} ms), after the page was free`)
      assert.deepEqual(centre.rgb, [26, 26, 26])
      let other = 0
      for (let i = 0; i < centre.pixels.length; i += 3)
        if (centre.pixels[i] !== 26 || centre.pixels[i + 1] !== 26 || centre.pixels[i + 2] !== 26) other++
      assert.ok(other < centre.pixels.length / 3 / 100, `${other} pixels of another colour`)
      await hide(browser, 'main')
    }))

  it('a resizable frameless window shows the resize cursors on its edges and corners and resizes by them within its minimum size; a fixed one does neither', (t) =>
    ctx.guard(t) &&
    withScreenPicture('windows-resize', async () => {
      const { browser } = ctx.app
      // The login window has a fixed size: a drag from its edge reaches the page and changes nothing.
      const loginId = await show(browser, 'login')
      await switchTo(browser, 'login')
      await browser.execute(() => {
        window.__edgePresses = []
        for (const type of ['mousedown', 'mouseup']) window.addEventListener(type, (e) => window.__edgePresses.push(type), true)
      })
      const fixed = await windowGeometry(loginId)
      const fixedCursor = await cursorProbe()
      try {
        // Over a fixed window's edges the page keeps the pointer, with its own cursor.
        await browser.execute(() => {
          window.__pointerAt = null
          window.addEventListener('mousemove', (e) => (window.__pointerAt = [e.screenX, e.screenY]), true)
        })
        for (const where of ['e', 'se', 'n']) {
          const point = edgePoint(fixed, where)
          const name = await fixedCursor.at(
            point,
            async () => JSON.stringify(await browser.execute(() => window.__pointerAt)) === JSON.stringify([point.x, point.y]),
            `the login page seeing the pointer on its ${where} edge`,
          )
          assert.doesNotMatch(name, /resize/, `login's ${where} edge`)
        }
      } finally {
        await fixedCursor.remove()
      }
      for (const where of ['e', 'se']) {
        const from = edgePoint(await windowGeometry(loginId), where)
        await xdotool('mousemove', from.x, from.y)
        await xdotool('mousedown', 1)
        try {
          for (let k = 1; k <= 30; k++) await xdotool('mousemove', from.x + k * 2, from.y + k)
        } finally {
          await xdotool('mouseup', 1)
        }
        await waitFor(async () => (await browser.execute(() => window.__edgePresses.at(-1))) === 'mouseup', { what: 'the page seeing the release' })
        const now = await windowGeometry(loginId)
        assert.deepEqual([now.width, now.height], [fixed.width, fixed.height], `login resized from its ${where} edge`)
      }
      await hide(browser, 'login')

      const id = await show(browser, 'main')
      // Room on every side to grow.
      await xdotool('windowmove', Number(id), 120, 120)
      await waitFor(async () => (await windowGeometry(id)).x === 120, { what: 'main moved' })
      const isMaximised = async () => (await invokeIn(browser, 'main', 'plugin:window|is_maximized', {})).value
      assert.equal(await isMaximised(), false)
      let g = await windowGeometry(id)
      assert.deepEqual([g.width, g.height], [1300, 720])
      // Each edge and corner shows its resize cursor; off the edges the page's own comes back.
      const cursor = await cursorProbe()
      try {
        for (const [where, expected] of Object.entries(RESIZE_CURSORS)) {
          await cursor.at(edgePoint(g, where), (name) => name === expected, `the ${expected} cursor on main's ${where} edge`)
          await cursor.at(edgePoint({ x: g.x + 20, y: g.y + 20, width: g.width - 40, height: g.height - 40 }, where), (name) => !/resize/.test(name), `the page's cursor back inside the ${where} edge`)
        }
      } finally {
        await cursor.remove()
      }
      // By the bottom-right corner: both sides follow the pointer.
      let crept = await resizeBy(id, edgePoint(g, 'se'), 100, 80, (now, c) => now.width >= g.width + 100 - c && now.height >= g.height + 80 - c)
      let now = await windowGeometry(id)
      assert.ok(now.width <= g.width + 100 && now.height <= g.height + 80, `${now.width} × ${now.height} after the corner (crept ${crept})`)
      assert.deepEqual([now.x, now.y], [g.x, g.y], 'the corner moved the window')
      // By the left edge: the width only, and the right side stays put.
      g = now
      crept = await resizeBy(id, edgePoint(g, 'w'), -60, 0, (n, c) => n.width >= g.width + 60 - c)
      now = await windowGeometry(id)
      assert.equal(now.height, g.height)
      assert.equal(now.x + now.width, g.x + g.width)
      // By the right edge, far inward: the width stops at the minimum, 1240.
      g = now
      await resizeBy(id, edgePoint(g, 'e'), -(g.width - 1240) - 150, 0, (n) => n.width === 1240)
      // By the top edge, outward: the height only, and the bottom stays put.
      g = await windowGeometry(id)
      await resizeBy(id, edgePoint(g, 'n'), 0, -50, (n, c) => n.height >= g.height + 50 - c)
      now = await windowGeometry(id)
      assert.equal(now.width, 1240)
      assert.equal(now.y + now.height, g.y + g.height)
      await keepPicture(browser, 'main', 'windows-resized-main')
      await hide(browser, 'main')
    }))
  it('every window carries the application icon', (t) =>
    ctx.guard(t) &&
    withScreenPicture('windows-icons', async () => {
      const { browser } = ctx.app
      const expected = await iconPixels(16)
      for (const label of ['login', 'login-setting', 'update', 'splash', 'main']) {
        const id = await show(browser, label)
        const icons = await windowIcons(id)
        assert.deepEqual(
          icons.map((i) => i.width),
          [16, 24, 32, 48, 64, 128, 256],
          `${label}: icon sizes`,
        )
        assert.deepEqual(icons[0].argb, expected, `${label}: the 16 px icon is the application's own`)
        await keepPicture(browser, label, `windows-icon-${label}`)
        if (label !== 'login') await hide(browser, label)
      }
    }))

  it('the frameless windows move with the mouse on their headers', (t) =>
    ctx.guard(t) &&
    withScreenPicture('windows-drag', async () => {
      const { browser } = ctx.app
      const headers = {
        login: '.login-header',
        'login-setting': '.small-window-header',
        update: '.small-window-header',
        splash: 'body',
      }
      for (const [label, selector] of Object.entries(headers)) {
        await show(browser, label)
        await dragBy(browser, label, selector, 100, 60)
        await dragBy(browser, label, selector, -70, -40)
        if (label !== 'login') await hide(browser, label)
      }
    }))

  it('a quick second drag of a header moves the window again, not taken for a double click', (t) =>
    ctx.guard(t) &&
    withScreenPicture('windows-quick-drag', async () => {
      const { browser } = ctx.app
      const id = await show(browser, 'login')
      const at = await dragPoint(browser, 'login', '.login-header')
      await browser.execute(() => {
        window.__presses = []
        window.addEventListener('mousedown', (e) => window.__presses.push(e.detail), true)
      })
      // Creeps from `from` until the window leaves `g`; false when it stays put.
      const follows = async (from, g, timeout) => {
        let step = 0
        return waitFor(
          async () => {
            step += 1
            await xdotool('mousemove', from.x + Math.min(step, 20) - (step > 20 ? step % 2 : 0), from.y)
            return (await windowGeometry(id)).x !== g.x
          },
          { interval: 5, timeout, what: 'login following the pointer' },
        )
      }
      // The second press comes within the double-click time of the first one,
      // at the same point of the moved window: the engine counts it as click 2.
      // A slow machine may be too late for that: then another round.
      let paired = false
      for (let round = 0; round < 5 && !paired; round++) {
        let g = await windowGeometry(id)
        let from = { x: g.x + at.x, y: g.y + at.y }
        await xdotool('mousemove', from.x, from.y)
        await xdotool('mousedown', 1)
        try {
          await follows(from, g, 20_000)
          await xdotool('mousemove', from.x + 40, from.y)
          await waitFor(async () => (await windowGeometry(id)).x >= g.x + 30, { interval: 5, what: 'login moved' })
        } finally {
          await xdotool('mouseup', 1)
        }
        g = await windowGeometry(id)
        from = { x: g.x + at.x, y: g.y + at.y }
        await xdotool('mousemove', from.x, from.y)
        await xdotool('mousedown', 1)
        try {
          await follows(from, g, 20_000)
        } finally {
          await xdotool('mouseup', 1)
        }
        const presses = await browser.execute(() => window.__presses.splice(0))
        paired = presses.length === 2 && presses[1] % 2 === 0
      }
      assert.ok(paired, 'no second press came soon enough to count as click 2')
    }))

  it('a page cannot be navigated away from the program', (t) =>
    ctx.guard(t) &&
    withScreenPicture('windows-navigation', async () => {
      const { browser } = ctx.app
      const hits = []
      const server = createServer((req, res) => {
        hits.push(req.url)
        res.end('<title>elsewhere</title><p>elsewhere</p>')
      })
      await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
      const foreign = `http://127.0.0.1:${server.address().port}/page`
      try {
        await switchTo(browser, 'login')
        const page = await browser.execute(() => location.href)
        // A file: address (refused by the engine or by the program), then another
        // origin, whose refusal the program logs: both leave the page in place.
        for (const target of ['file:///', foreign]) {
          await browser.execute((u) => {
            window.location.href = u
          }, target)
        }
        await waitFor(async () => (await programLog()).includes(`navigation refused in window \`login\`: ${foreign}`), {
          what: `the refusal of ${foreign}`,
        })
        assert.equal(await browser.execute(() => location.href), page)
        assert.equal(await browser.execute(() => window.__mabrint__.label), 'login')
        assert.ok(await (await browser.$('.login-header')).isExisting())
        assert.deepEqual(hits, [])
      } finally {
        server.close()
      }
    }))

  it('a file dropped on a window reaches its page and never replaces it', (t) =>
    ctx.guard(t) &&
    withScreenPicture('windows-drop', async () => {
      const { browser } = ctx.app
      const id = await show(browser, 'login')
      const file = join(ctx.app.home.root, 'orders.csv')
      await writeFile(file, '证券代码,方向\n600000,1\n')
      const g = await windowGeometry(id)
      const at = await dragPoint(browser, 'login', '.login-header')
      const target = { x: g.x + at.x, y: g.y + at.y }
      await switchTo(browser, 'login')
      const page = await browser.execute(() => location.href)

      // No handler takes it: the engine's default is to open the file in place
      // of the page, a navigation the program refuses (and logs), where the
      // engine does not refuse it first itself.
      await browser.execute(() => {
        window.__over = 0
        document.addEventListener('dragover', () => window.__over++, true)
      })
      await dropFileAt(file, target)
      assert.ok((await browser.execute(() => window.__over)) > 0, 'the drag went over the page')
      assert.equal(await browser.execute(() => location.href), page)
      const working = await invokeIn(browser, 'login', 'db_get', { key: 'currentAccount' })
      assert.ok(working.ok, String(working.value))

      // A page that takes drops gets the drop in its handler, as a URI list
      // (the engine keeps a local file's address and contents to itself).
      await browser.execute(() => {
        window.__dropped = []
        document.addEventListener('dragover', (e) => e.preventDefault())
        document.addEventListener('drop', (e) => {
          e.preventDefault()
          window.__dropped.push([...e.dataTransfer.types])
        })
      })
      await dropFileAt(file, target)
      const dropped = await waitFor(async () => {
        const list = await browser.execute(() => window.__dropped)
        return list.length > 0 && list
      }, { what: 'the drop handler called' })
      assert.equal(dropped.length, 1)
      assert.ok(dropped[0].includes('text/uri-list'), `the drop carried ${dropped[0]}`)
      assert.equal(await browser.execute(() => location.href), page)
    }))

  it('the captcha picture is drawn as soon as the captcha is switched on', (t) =>
    ctx.guard(t) &&
    withScreenPicture('windows-captcha', async () => {
      const { browser } = ctx.app
      const setCaptcha = async (on) => {
        await switchTo(browser, 'login')
        await click(browser, '.settings-button')
        await waitVisible(browser, 'login-setting')
        await switchTo(browser, 'login-setting')
        await click(browser, '.sidebar-item[data-panel="5"]')
        const sw = await browser.$('.captcha-switch')
        await sw.waitForDisplayed()
        if ((await sw.getAttribute('class')).includes('is-checked') !== on) await sw.click()
        await click(browser, '.save-button')
        await waitVisible(browser, 'login-setting', false)
        await switchTo(browser, 'login')
      }
      // Never stored: off, on a fresh home as after any start.
      await switchTo(browser, 'login')
      assert.ok(await (await browser.$('.login-button')).isExisting(), 'the login form')
      assert.ok(!(await (await browser.$('.captcha-picture')).isExisting()), 'no captcha by default')
      await setCaptcha(true)
      const inked = await waitFor(
        () =>
          browser.execute(() => {
            const canvas = document.querySelector('.captcha-picture')
            if (!canvas) return 0
            const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data
            let n = 0
            for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) n++
            return n
          }),
        { what: 'the captcha picture drawn' },
      )
      assert.ok(inked > 100, `only ${inked} pixels drawn`)
      await keepPicture(browser, 'login', 'windows-captcha-on')
    }))

  it('after " 前往站点管理 " and closing the settings the main window is the active one', (t) =>
    ctx.guard(t) &&
    withScreenPicture('windows-site-management', async () => {
      const { browser } = ctx.app
      const keyText = await demoKeyText()
      // 100002's broker has no Shanghai site: choosing it offers site management.
      await emitFrom(browser, 'login-setting', 'save-settings', {
        security: 1,
        account: '100001',
        accounts: [
          { securityId: 1, account: '100001', password: PASSWORD, pubKey: keyText, cluster: 3 },
          { securityId: 2, account: '100002', password: 'demo456', pubKey: keyText, cluster: 1 },
        ],
      })
      const login = loginEvent(ctx.sim.ports, { username: '100001', password: PASSWORD, pubKey: keyText, clusters: [1, 2] })
      const stored = await invokeIn(browser, 'login', 'db_set', { key: 'currentSite', value: login.sites.map((s) => s.siteValue) })
      assert.ok(stored.ok, String(stored.value))
      await recordAppLogin(browser)
      await emitFrom(browser, 'login', 'login', login)
      await waitFor(async () => (await appLoginAnswers(browser)).some((a) => a.type === 'success'), { what: 'the login' })
      await waitVisible(browser, 'main')
      await waitVisible(browser, 'login', false)
      await switchTo(browser, 'main')
      await waitFor(async () => (await browser.$('.main-layout')).isExisting(), { what: 'the frame' })

      await accountMenuCommand(browser, 'switch', async () => (await browser.$('.switch-dialog .switch-table')).isDisplayed(), 'the switch dialog')
      const row = await browser.$('//div[contains(@class,"switch-dialog")]//tr[.//td[contains(., "100002")]]//*[contains(@class,"el-checkbox")]')
      await row.click()
      await click(browser, '.switch-dialog .no-sites .el-button')
      await waitVisible(browser, 'login-setting')
      await keepPicture(browser, 'login-setting', 'windows-site-management')
      await switchTo(browser, 'login-setting')
      await click(browser, '.small-window-header .round-icon-button')
      await waitVisible(browser, 'login-setting', false)
      const main = await windowByRole('main')
      await waitFor(async () => Number(await activeWindow()) === Number(main), { what: 'main active' })
      assert.equal(await isVisible(browser, 'login'), false)
    }))

  it('the main window moves by its title bar; a double click maximises and restores it, not a fixed-size window', (t) =>
    ctx.guard(t) &&
    withScreenPicture('windows-main-title-bar', async () => {
      const { browser } = ctx.app
      const isMaximised = async (label) => (await invokeIn(browser, label, 'plugin:window|is_maximized', {})).value
      const doubleClick = async (label, selector) => {
        const id = await windowByRole(label)
        const g = await windowGeometry(id)
        const at = await dragPoint(browser, label, selector)
        await xdotool('mousemove', g.x + at.x, g.y + at.y)
        await xdotool('click', '--repeat', 2, '--delay', 80, 1)
      }
      await switchTo(browser, 'main')
      await dragBy(browser, 'main', '.nav-bar', 100, 60)
      await dragBy(browser, 'main', '.nav-bar', -70, -40)
      await doubleClick('main', '.nav-bar')
      await waitFor(() => isMaximised('main'), { what: 'main maximised', interval: 20 })
      // The second pair follows at once on the same point of the page: the
      // engine may count its clicks as the third and fourth of one run.
      await doubleClick('main', '.nav-bar')
      await waitFor(async () => !(await isMaximised('main')), { what: 'main restored' })
      // The settings window may not be maximised: a double click on its header
      // changes nothing, as the next one on the main window shows in order.
      await show(browser, 'login-setting')
      await doubleClick('login-setting', '.small-window-header')
      await doubleClick('main', '.nav-bar')
      await waitFor(() => isMaximised('main'), { what: 'main maximised again' })
      assert.equal(await isMaximised('login-setting'), false)
      await hide(browser, 'login-setting')
      await doubleClick('main', '.nav-bar')
      await waitFor(async () => !(await isMaximised('main')), { what: 'main restored again' })
    }))
})
