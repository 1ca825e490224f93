import { spawn } from 'node:child_process'
import { closeSync, openSync } from 'node:fs'
import { chmod, mkdir, mkdtemp, readdir, readFile, readlink, realpath, rm, writeFile } from 'node:fs/promises'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { waitFor } from './wait.js'

// The folder name of the program's data under XDG_DATA_HOME.
export const APP_ID = 'com.mabrint.app'

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

// Whether nothing listens on a loopback port.
export function portIsFree(port) {
  return new Promise((resolve) => {
    const server = createServer()
    server.once('error', () => resolve(false))
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)))
  })
}

// A home of its own for one program run: XDG folders, the data folder, and
// the file of scripted answers for native dialogs (test builds read it).
export async function createAppHome() {
  const root = await mkdtemp(join(tmpdir(), 'mabrint-e2e-home-'))
  const dirs = Object.fromEntries(['data', 'config', 'cache', 'state', 'runtime'].map((d) => [d, join(root, d)]))
  for (const dir of Object.values(dirs)) await mkdir(dir, { recursive: true })
  await chmod(dirs.runtime, 0o700)
  const dataDir = join(dirs.data, APP_ID)
  await mkdir(dataDir, { recursive: true })
  const dialogs = join(root, 'dialogs.json')
  await writeFile(dialogs, '[]')
  return {
    root,
    dataDir,
    dialogs,
    env: {
      XDG_DATA_HOME: dirs.data,
      XDG_CONFIG_HOME: dirs.config,
      XDG_CACHE_HOME: dirs.cache,
      XDG_STATE_HOME: dirs.state,
      XDG_RUNTIME_DIR: dirs.runtime,
      MABRINT_TEST_DIALOGS: dialogs,
    },
    remove: () => rm(root, { recursive: true, force: true }),
  }
}

// Starts a WebKitWebDriver of its own whose environment (the home's XDG
// folders and dialog script) reaches the program it starts. Its output, and
// the program's, goes to MABRINT_DRIVER_LOG when set (it outlives the home).
export async function startDriver(home) {
  const port = await freePort()
  const log = openSync(process.env.MABRINT_DRIVER_LOG ?? join(home.root, 'webdriver.log'), 'a')
  const driver = spawn('WebKitWebDriver', ['--host=127.0.0.1', `--port=${port}`], {
    env: { ...process.env, ...home.env },
    detached: true,
    stdio: ['ignore', log, log],
  })
  closeSync(log)
  const exited = new Promise((resolve) => driver.once('exit', resolve))
  try {
    await waitFor(async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, { what: 'WebKitWebDriver' })
  } catch (error) {
    stopGroup(driver.pid)
    throw error
  }
  return {
    port,
    async stop() {
      stopGroup(driver.pid)
      await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 5_000))])
      stopGroup(driver.pid, 'SIGKILL')
    },
  }
}

export function stopGroup(pid, signal = 'SIGTERM') {
  try {
    process.kill(-pid, signal)
  } catch {
    // already gone
  }
}

// The ids of the program's processes that run in this home, whoever started
// them: the program starts itself again, detached, when asked to restart.
export async function programsInHome(home) {
  const bin = await realpath(process.env.MABRINT_BIN)
  const mark = `XDG_DATA_HOME=${home.env.XDG_DATA_HOME}`
  const pids = []
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      if ((await readlink(`/proc/${name}/exe`)) !== bin) continue
      if ((await readFile(`/proc/${name}/environ`, 'utf8')).split('\0').includes(mark)) pids.push(Number(name))
    } catch {
      // ended meanwhile
    }
  }
  return pids
}

// Whether a process has ended (one nobody has reaped yet has).
async function ended(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8')
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')
  } catch {
    return true
  }
}

// Stops processes by their ids and waits until they have ended; KILL for
// those still there 5 s after TERM.
export async function stopProcesses(pids) {
  const send = (signal) => {
    for (const pid of pids) {
      try {
        process.kill(pid, signal)
      } catch {
        // already gone
      }
    }
  }
  const allEnded = async () => (await Promise.all(pids.map(ended))).every(Boolean)
  send('SIGTERM')
  if (await waitFor(allEnded, { timeout: 5_000, what: 'the processes to end' }).catch(() => false)) return
  send('SIGKILL')
  await waitFor(allEnded, { what: 'the killed processes to end' })
}
