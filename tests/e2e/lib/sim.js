import { spawn } from 'node:child_process'
import { existsSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { createInterface } from 'node:readline'
import { stopGroup } from './home.js'

const root = fileURLToPath(new URL('../../../', import.meta.url))

export const DEMO_SCENARIO = `${root}sim/scenarios/demo.json`

export function simBinary() {
  const bin = process.env.MABRINT_SIM_BIN || `${root}build/sim/mabrint-sim`
  return existsSync(bin) ? bin : null
}

// Starts the trading-server simulator with the demo scenario (or another
// one), keeping its trading day in `stateDir` when given; resolves with its ports ({cluster1, cluster2, config, control}) and a
// stop function, or rejects with what it wrote on stderr when it could not start.
export function startSim({ configPort = 0, scenario = DEMO_SCENARIO, stateDir } = {}) {
  const bin = simBinary()
  if (!bin) return Promise.reject(new Error('no simulator executable (set MABRINT_SIM_BIN)'))
  const args = [
    '--config-port', String(configPort),
    '--scenario', scenario,
    '--private-key', `${root}sim/keys/demo-rsa-private.pem`,
    '--shared-text', `${root}sim/keys/demo-shared-text.txt`,
    ...(stateDir ? ['--state-dir', stateDir] : []),
  ]
  const child = spawn(bin, args, { detached: true, stdio: ['ignore', 'pipe', 'pipe'] })
  let stderr = ''
  child.stderr.on('data', (chunk) => (stderr += chunk))
  const exited = new Promise((resolve) => child.once('exit', resolve))
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout })
    lines.once('line', (line) => {
      let ports
      try {
        ports = JSON.parse(line)
      } catch {
        stopGroup(child.pid)
        reject(new Error(`the simulator printed ${line}`))
        return
      }
      resolve({
        ports,
        async stop() {
          stopGroup(child.pid)
          await Promise.race([exited, new Promise((r) => setTimeout(r, 5_000))])
          stopGroup(child.pid, 'SIGKILL')
        },
      })
    })
    exited.then((code) => reject(new Error(`the simulator exited with ${code}: ${stderr.trim()}`)))
  })
}
