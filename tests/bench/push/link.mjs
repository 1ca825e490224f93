// Link intake benchmark: in one simulator run, the running terminal's native
// link (the program logged in, its store and page attached, the
// regular-transaction screen open) and a bare client (plain Beast WebSocket,
// the same SM4 decryption, nothing else) are logged in as the same account
// while the simulator pushes the updates of ORDERS filled orders; each is
// timed until it has the last order and deal push. A second run per round
// sets the link alone (in the bench client, no program around it) beside the
// bare client the same way. The side that connects first alternates by
// round. The link's reader marks (MABRINT_LINK_MARKS) and the simulator's
// per-connection send figures say where the time went. Run through
// scripts/bench-push BUILD link.
import { mkdtemp, readFile, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { portIsFree } from '../../e2e/lib/home.js'
import { CONFIG_PORT, connections, demoKeyText, launchWithoutUpdates } from '../../e2e/lib/link.js'
import { waitFor } from '../../e2e/lib/wait.js'
import { benchScenario, loginMain, onStop, start, startSim, stopAll, PASSWORD, USER } from './common.mjs'

const ORDERS = Number(process.env.BENCH_PUSH_ORDERS || 6667)
const ROUNDS = Number(process.env.BENCH_PUSH_ROUNDS || 4)
const PUSHES = ORDERS * 3
const GOAL = 1.1
const { MABRINT_PUSH_CLIENT: clientBin } = process.env
const BEFORE = process.env.BENCH_LINK_BEFORE ? resolve(process.env.BENCH_LINK_BEFORE, 'src/shell/mabrint') : ''


async function startClient(ports, flags) {
  const client = start(clientBin, [String(ports.cluster1), USER, PASSWORD, String(ORDERS), ...flags], { stdin: 'pipe' })
  const ready = JSON.parse(await client.nextLine())
  if (!ready.ready) throw new Error('the push client is not ready')
  return client
}

// The marks file's line of the link's latest connection to cluster 1, once
// it has handed on every order and deal push.
async function linkMarks(file) {
  let found = null
  await waitFor(
    async () => {
      const text = await readFile(file, 'utf8').catch(() => '')
      const lines = text.split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((m) => m.cluster === 1)
      found = lines.sort((a, b) => b.generation - a.generation)[0] ?? null
      return found !== null && found.orderPushes >= PUSHES
    },
    { what: `the link's marks of ${PUSHES} pushes`, timeout: 120_000 },
  )
  return found
}

// The simulator's send figures of the account's open connections, named in
// the order they connected, once every connection has been sent all it was
// given.
async function simSends(ports, names) {
  let list = []
  await waitFor(
    async () => {
      list = (await connections(ports)).filter((c) => c.username === USER).sort((a, b) => a.connection - b.connection)
      return list.every((c) => c.sends.queued === 0 && c.sends.lastSentAtMs >= c.sends.lastWrittenAtMs)
    },
    { what: 'the simulator done sending', timeout: 60_000 },
  )
  return list.map((c, i) => ({ name: list.length === names.length ? names[i] : `connection ${c.connection}`, ...c.sends }))
}

const steps = (m) => `${m.frames} frames, at most ${(m.mostUnreadBytes / 1024).toFixed(0)} KiB unread: read ${m.readMs.toFixed(0)} (waiting ${m.readWaitingMs.toFixed(0)}), decrypt ${m.decryptMs.toFixed(0)}, parse ${m.parseMs.toFixed(0)}` + (m.queuedMs === undefined ? '' : `, queued for the parsing side ${m.queuedMs.toFixed(0)}`) + (m.handOffMs === undefined ? '' : `, hand-off ${m.handOffMs.toFixed(0)}`) + ' ms'
const sends = (list, t0) =>
  list
    .map((s) => `${s.name}: last queued ${(s.lastQueuedAtMs - t0).toFixed(0)}, last sent ${(s.lastSentAtMs - t0).toFixed(0)} ms, ${s.socketWrites} writes, ${s.writingMs.toFixed(0)} ms in writes, most pending ${(s.mostPendingBytes / 1024).toFixed(0)} KiB`)
    .join('; ')

// The terminal with its page beside the bare client; `terminalFirst` logs
// the terminal in before the bench client connects its placer and bare client.
async function runProgram(dir, keyText, round, terminalFirst, bin = process.env.MABRINT_BIN) {
  const sim = await startSim(await benchScenario(dir))
  const marksFile = join(dir, `program-marks-${round}.jsonl`)
  const ownBin = process.env.MABRINT_BIN
  Object.assign(process.env, { MABRINT_LINK_MARKS: marksFile, MABRINT_BIN: bin })
  const app = await launchWithoutUpdates().finally(() => {
    delete process.env.MABRINT_LINK_MARKS
    process.env.MABRINT_BIN = ownBin
  })
  try {
    const client = terminalFirst ? null : await startClient(sim.ports, ['--bare'])
    await loginMain(app.browser, sim.ports, keyText)
    const placer = client ?? (await startClient(sim.ports, ['--bare']))
    // the login's own traffic settles first
    await app.browser.execute(() => new Promise((r) => setTimeout(r, 500)))
    placer.child.stdin.write('go\n')
    const result = JSON.parse(await placer.nextLine())
    const marks = await linkMarks(marksFile)
    const names = terminalFirst ? ['terminal', 'placer', 'bare'] : ['placer', 'bare', 'terminal']
    const sent = await simSends(sim.ports, names)
    placer.child.stdin.end()
    await placer.stop()
    const t0 = result.sentAtMs
    return { ours: marks.lastOrderPushAtMs - t0, bare: result.bare.doneAtMs - t0, placeMs: result.placedAtMs - t0, marks, bareMarks: result.bare, sent, t0 }
  } finally {
    await app.stop()
    await sim.stop()
  }
}

// The link alone in the bench client beside the bare client.
async function runAlone(dir, round, linkFirst) {
  const sim = await startSim(await benchScenario(dir))
  const marksFile = join(dir, `client-marks-${round}.jsonl`)
  process.env.MABRINT_LINK_MARKS = marksFile
  try {
    const client = await startClient(sim.ports, ['--link', '--bare', ...(linkFirst ? ['--link-first'] : [])])
    delete process.env.MABRINT_LINK_MARKS
    client.child.stdin.write('go\n')
    const result = JSON.parse(await client.nextLine())
    const marks = await linkMarks(marksFile)
    const names = linkFirst ? ['placer', 'link', 'bare'] : ['placer', 'bare', 'link']
    const sent = await simSends(sim.ports, names)
    client.child.stdin.end()
    await client.stop()
    const t0 = result.sentAtMs
    return { ours: result.doneAtMs - t0, bare: result.bare.doneAtMs - t0, placeMs: result.placedAtMs - t0, marks, bareMarks: result.bare, sent, t0 }
  } finally {
    delete process.env.MABRINT_LINK_MARKS
    await sim.stop()
  }
}

const median = (values) => [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)]
const range = (values) => `${Math.min(...values).toFixed(2)}–${Math.max(...values).toFixed(2)}`

async function main() {
  for (const [name, bin] of [['MABRINT_SIM_BIN', process.env.MABRINT_SIM_BIN], ['MABRINT_PUSH_CLIENT', clientBin], ['MABRINT_BIN', process.env.MABRINT_BIN]])
    if (!bin) throw new Error(`${name} is not set`)
  if (!(await portIsFree(CONFIG_PORT))) throw new Error(`port ${CONFIG_PORT} is taken; the page reads the broker list there`)
  const dir = await mkdtemp(join(tmpdir(), 'mabrint-bench-link-'))
  onStop(() => rm(dir, { recursive: true, force: true }))
  const keyText = await demoKeyText()
  console.log(`link intake benchmark: ${ORDERS} filled orders, ${PUSHES} order and deal pushes, ${ROUNDS} rounds`)
  const program = []
  const before = []
  const alone = []
  const programRound = async (round, first, bin, label, into) => {
    const p = await runProgram(dir, keyText, round, first, bin)
    into.push(p.ours / p.bare)
    console.log(
      `round ${round} (${first ? 'terminal' : 'bare client'} first): ${label} ${p.ours.toFixed(0)} ms, bare client ${p.bare.toFixed(0)} ms, ratio ${(p.ours / p.bare).toFixed(2)}x (placing ${p.placeMs.toFixed(0)} ms)`,
    )
    console.log(`  ${label} ${steps(p.marks)}; bare client ${steps(p.bareMarks)}`)
    console.log(`  simulator: ${sends(p.sent, p.t0)}`)
  }
  for (let round = 1; round <= ROUNDS; round += 1) {
    const first = round % 2 === 1
    // BENCH_LINK_BEFORE: another build's program in the same rounds, taking turns
    const both = [[process.env.MABRINT_BIN, "terminal's link", program]]
    if (BEFORE) both.push([BEFORE, "the other build's link", before])
    for (const [bin, label, into] of round % 2 === 0 ? both.reverse() : both) await programRound(round, first, bin, label, into)
    const a = await runAlone(dir, round, first)
    alone.push(a.ours / a.bare)
    console.log(
      `round ${round} (${first ? 'link' : 'bare client'} first): link alone ${a.ours.toFixed(0)} ms, bare client ${a.bare.toFixed(0)} ms, ratio ${(a.ours / a.bare).toFixed(2)}x (placing ${a.placeMs.toFixed(0)} ms)`,
    )
    console.log(`  link alone ${steps(a.marks)}; bare client ${steps(a.bareMarks)}`)
    console.log(`  simulator: ${sends(a.sent, a.t0)}`)
  }
  const ratio = median(program)
  console.log(`terminal's link / bare client (median): ${ratio.toFixed(2)}x over ${range(program)} (goal <= ${GOAL}x)${ratio <= GOAL ? '' : '  ABOVE GOAL'}`)
  if (BEFORE) console.log(`the other build's link / bare client:   ${median(before).toFixed(2)}x over ${range(before)} (${BEFORE})`)
  console.log(`link alone / bare client (median):      ${median(alone).toFixed(2)}x over ${range(alone)}`)
}

try {
  await main()
} catch (error) {
  console.error(`link benchmark failed: ${error.message ?? error}`)
  process.exitCode = 1
} finally {
  await stopAll()
}
