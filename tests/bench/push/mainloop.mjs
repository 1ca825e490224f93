// The page's main-thread tasks as its process's main loop runs them, read from
// the kernel's trace of the poll calls the loop waits in: a task is the time
// from one poll's return to the next poll's call. A page timer's gaps count
// the idle time before a task and tasks that run back to back as one, so
// they read longer than the longest task; this reads the task itself.
import { spawn, execFile } from 'node:child_process'
import { copyFile, mkdtemp, open, readdir, readFile, readlink, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { basename, join } from 'node:path'
import { promisify } from 'node:util'
import { programsInHome } from '../../e2e/lib/home.js'

const run = promisify(execFile)
// MAINLOOP_SAMPLES=dir: the main threads' stacks sampled too (4 kHz), each
// trace kept there, to see what a long task holds (`perf report -i FILE --time`)
const SAMPLES = process.env.MAINLOOP_SAMPLES
const EVENTS = ['poll', 'ppoll'].flatMap((call) => [`syscalls:sys_enter_${call}`, `syscalls:sys_exit_${call}`])

async function parentOf(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8')
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
}

/** The web processes of the program run in `home` (one per page it shows). */
export async function webProcesses(home) {
  const programs = new Set(await programsInHome(home))
  const found = []
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      if (basename(await readlink(`/proc/${name}/exe`)) !== 'WebKitWebProcess') continue
      if (programs.has(await parentOf(name))) found.push(Number(name))
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return found
}

/** Why the trace cannot be taken here, or null when it can. */
export async function traceUnavailable() {
  try {
    await run('perf', ['record', '-q', '-e', EVENTS[0], '-o', '/dev/null', '--', 'true'])
    return null
  } catch (error) {
    return `perf cannot trace poll calls here (${String(error.stderr || error.message).trim().split('\n')[0]})`
  }
}

/** Like traceUnavailable, and says so, naming what stands in for the tasks then. */
export async function traceMissing() {
  const why = await traceUnavailable()
  if (why) console.log(`${why}: the longest task is read as the longest gap of the page's timer loop, which counts idle time and tasks back to back`)
  return why
}

/**
 * A stream's longest task and how many passed 50 ms, from the traced task
 * lengths (longest first); with no trace, the timer's longest gap, which
 * bounds the longest task from above.
 */
export function taskFigures(tasks, longestGap) {
  if (!tasks) return { longest: longestGap, over50: undefined }
  return { longest: tasks[0] ?? 0, over50: tasks.filter((t) => t > 50).length }
}

/**
 * Starts tracing the main threads of `pids` (a process's main thread has its
 * id). `stop()` ends the trace and gives each main-loop task as
 * [thread, start in s of the kernel's clock, ms], longest first.
 */
export async function traceMainLoops(pids) {
  if (pids.length === 0) throw new Error('no web process of the program to trace')
  const dir = await mkdtemp(join(tmpdir(), 'mabrint-mainloop-'))
  const file = join(dir, 'trace.data')
  // started disabled and enabled through its control pipe, whose answer says
  // the events are being recorded: perf attaches to them some time after it starts
  const control = join(dir, 'control')
  const answer = join(dir, 'answer')
  await run('mkfifo', [control, answer])
  const perf = spawn('perf', ['record', '-q', '-D', '-1', '--control', `fifo:${control},${answer}`, '-e', EVENTS.join(',') + (SAMPLES ? ',cpu-clock' : ''), ...(SAMPLES ? ['-F', '4000', '-g'] : []), '-t', pids.join(','), '-o', file], {
    stdio: ['ignore', 'ignore', 'pipe'],
  })
  let stderr = ''
  perf.stderr.on('data', (c) => (stderr += c))
  const exited = new Promise((resolve) => perf.once('exit', resolve))
  // a bench that fails midway leaves no trace running
  const orphaned = () => perf.kill('SIGKILL')
  process.once('exit', orphaned)
  exited.then(() => process.off('exit', orphaned))
  // read and write ends both: opening either never waits for perf
  const toPerf = await open(control, 'r+')
  const fromPerf = await open(answer, 'r+')
  try {
    await toPerf.write('enable\n')
    const heard = fromPerf.read(Buffer.alloc(16), 0, 16, null).then(({ bytesRead, buffer }) => buffer.subarray(0, bytesRead).toString())
    let timer
    const late = new Promise((r) => (timer = setTimeout(() => r('no answer in 10 s'), 10_000)))
    const said = await Promise.race([heard, exited.then(() => null), late])
    clearTimeout(timer)
    if (said === null || !said.startsWith('ack')) {
      // the read waits in a pool thread until the pipe has something
      await fromPerf.write('\n')
      await heard
      await fromPerf.close()
      perf.kill('SIGKILL')
      await rm(dir, { recursive: true, force: true })
      throw new Error(`perf record did not start tracing (${said ?? 'it ended'}): ${stderr.trim()}`)
    }
  } finally {
    await toPerf.close()
  }
  return {
    async stop() {
      perf.kill('SIGINT')
      await exited
      await fromPerf.close()
      try {
        const { stdout } = await run('perf', ['script', '-i', file, '-F', 'tid,time,event'], { maxBuffer: 256 * 1024 * 1024 })
        return tasksOf(stdout)
      } finally {
        if (SAMPLES) await copyFile(file, join(SAMPLES, `mainloop-${Date.now()}.data`))
        await rm(dir, { recursive: true, force: true })
      }
    },
  }
}

/**
 * Whether the trace sees a task the page is known to run: one busy 60 ms.
 * Throws when it reads that task wrong; says what it read.
 */
export async function checkTrace(browser, home) {
  const trace = await traceMainLoops(await webProcesses(home))
  await browser.execute(() => {
    const end = performance.now() + 60
    while (performance.now() < end);
  })
  const [longest] = await trace.stop()
  const ms = longest?.[2] ?? 0
  // (the page's clock is coarse: the loop may end a little early)
  if (ms < 55 || ms > 90) throw new Error(`the main-loop trace read a 60 ms task as ${ms.toFixed(1)} ms`)
  return `main-loop trace: a 60 ms task read as ${ms.toFixed(1)} ms`
}

/** Main-loop tasks from `perf script -F tid,time,event` lines, longest first. */
export function tasksOf(text) {
  const returned = new Map()
  const tasks = []
  for (const line of text.split('\n')) {
    const m = /^\s*(\d+)\s+([\d.]+):\s+syscalls:sys_(enter|exit)_p?poll/.exec(line)
    if (!m) continue
    const [, tid, at, edge] = m
    const t = Number(at)
    if (edge === 'exit') returned.set(tid, t)
    else if (returned.has(tid)) {
      tasks.push([Number(tid), returned.get(tid), (t - returned.get(tid)) * 1000])
      returned.delete(tid)
    }
  }
  return tasks.sort((a, b) => b[2] - a[2])
}
