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
