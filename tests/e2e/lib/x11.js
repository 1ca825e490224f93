import { execFile } from 'node:child_process'
import { promisify } from 'node:util'

const run = promisify(execFile)

async function xprop(...args) {
  const env = { ...process.env, LC_ALL: 'C.UTF-8' }
  const { stdout } = await run('xprop', args, { env })
  return stdout
}

// xprop quotes strings C-style and may write bytes outside the locale as
// octal escapes; undo both and read the bytes as UTF-8.
export function decodeXpropString(quoted) {
  const bytes = []
  for (let i = 0; i < quoted.length; i++) {
    const c = quoted[i]
    if (c === '\\' && /[0-7]{3}/.test(quoted.slice(i + 1, i + 4))) {
      bytes.push(parseInt(quoted.slice(i + 1, i + 4), 8))
      i += 3
    } else if (c === '\\' && i + 1 < quoted.length) {
      bytes.push(...Buffer.from(quoted[++i]))
    } else {
      bytes.push(...Buffer.from(c))
    }
  }
  return Buffer.from(bytes).toString('utf8')
}

// Top-level windows the window manager currently manages (mapped ones).
export async function managedWindows() {
  const out = await xprop('-root', '_NET_CLIENT_LIST')
  return out.match(/0x[0-9a-f]+/gi) ?? []
}

// The title of one X window, or null when it has none.
export async function windowTitle(id) {
  const out = await xprop('-id', id, '_NET_WM_NAME')
  const m = out.match(/= "(.*)"\s*$/s)
  return m ? decodeXpropString(m[1]) : null
}

// The role of one X window (the program sets it to the window's label).
export async function windowRole(id) {
  const out = await xprop('-id', id, 'WM_WINDOW_ROLE')
  const m = out.match(/= "(.*)"\s*$/s)
  return m ? decodeXpropString(m[1]) : null
}

// The managed (mapped) window whose role is `label`, or null.
export async function windowByRole(label) {
  for (const id of await managedWindows()) {
    if ((await windowRole(id).catch(() => null)) === label) return id
  }
  return null
}

// Asks the window manager to close a window, as the title-bar button does.
export async function requestClose(id) {
  await run('wmctrl', ['-i', '-c', id])
}

// The position of a window on the screen, and its size, as the X server has them.
export async function windowGeometry(id) {
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', String(Number(id))])
  const field = (name) => Number(new RegExp(`^${name}=(-?\\d+)$`, 'm').exec(stdout)[1])
  return { x: field('X'), y: field('Y'), width: field('WIDTH'), height: field('HEIGHT') }
}

// The window the window manager reports as active, or null.
export async function activeWindow() {
  const out = await xprop('-root', '_NET_ACTIVE_WINDOW')
  const m = out.match(/window id # (0x[0-9a-f]+)/i)
  return m && Number(m[1]) !== 0 ? m[1] : null
}

// The window's _NET_WM_ICON images: [{width, height, argb: [pixel numbers]}].
export async function windowIcons(id) {
  const out = await xprop('-id', id, '-notype', '-f', '_NET_WM_ICON', '32c', '=$0+', '_NET_WM_ICON')
  const m = out.match(/=(.*)$/s)
  if (!m || /not found|no such/i.test(out)) return []
  const numbers = m[1].split(',').map((s) => Number(s.trim()))
  const icons = []
  for (let i = 0; i + 2 <= numbers.length; ) {
    const [width, height] = [numbers[i], numbers[i + 1]]
    if (!(width > 0 && height > 0)) break
    icons.push({ width, height, argb: numbers.slice(i + 2, i + 2 + width * height) })
    i += 2 + width * height
  }
  return icons
}

// Runs one xdotool command line (mouse moves and buttons) on the display.
export async function xdotool(...args) {
  await run('xdotool', args.map(String))
}

// The process id the window's owner gave it (_NET_WM_PID), or null.
export async function windowPid(id) {
  const out = await xprop('-id', id, '_NET_WM_PID')
  const m = out.match(/= (\d+)\s*$/)
  return m ? Number(m[1]) : null
}

// The managed windows whose role is `label`, each with its owner's process id.
// A window that went before its owner was read is left out: without an owner
// it would pass for a window of any program but the ones a caller rules out.
export async function windowsByRole(label) {
  const found = []
  for (const id of await managedWindows()) {
    if ((await windowRole(id).catch(() => null)) !== label) continue
    const pid = await windowPid(id).catch(() => null)
    if (pid !== null) found.push({ id, pid })
  }
  return found
}

// The managed windows owned by one of these process ids.
export async function windowsOf(pids) {
  const owned = []
  for (const id of await managedWindows()) {
    if (pids.includes(await windowPid(id).catch(() => null))) owned.push(id)
  }
  return owned
}

// The process ids owning managed windows now.
export async function windowPids() {
  const pids = new Set()
  for (const id of await managedWindows()) pids.add(await windowPid(id).catch(() => null))
  return pids
}
