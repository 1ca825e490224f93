// Under a WebDriver session (test builds only accept one) the end-to-end tests
// and the benchmarks subscribe to the link client's deliveries the way a
// screen does, to see what reaches subscribers and when, and reach a shown
// list's grid by its list id, to see what it shows. Nothing is exposed to a
// page that no driver controls.
import type { BusHandler } from './pageBus'
import type { LinkClient } from './linkClient'

export const PROBE_GLOBAL = '__mabrintProbe__'

export interface AutomationProbe {
  on(cmd: string, name: string, handler: BusHandler): void
  off(cmd: string, name: string): void
  connectedClusters(): number[]
  /** The grid interface of the mounted list with this id, if any. */
  grid(id: string): unknown
  /** The page-side rows of a mounted list whose grid holds only the rows in view. */
  list(id: string): unknown
  /** Posts a message to the push worker as the receiver would; false without one. */
  pushWorker(message: unknown): boolean
  /** The steps marked since the last call, each [name, detail, ms since the page's start]; cleared. */
  marks(): [string, string, number][]
}

// Filled only while a probe is installed: lists register their grids here.
let grids: Map<string, unknown> | null = null

let lists: Map<string, unknown> | null = null

let marks: [string, string, number][] | null = null

/** A step of a list's opening, timed for the benchmarks' breakdown; kept only under a driver. */
export function probeMark(name: string, detail = ''): void {
  marks?.push([name, detail, performance.now()])
}

/** The rows a windowed list keeps itself (or gone, with null); kept only under a driver. */
export function registerProbeList(id: string, rows: unknown): void {
  if (!lists) return
  if (rows === null || rows === undefined) lists.delete(id)
  else lists.set(id, rows)
}

/** A list's grid, ready (or gone, with null); kept only under a driver. */
export function registerProbeGrid(id: string, api: unknown): void {
  if (!grids) return
  if (api === null || api === undefined) grids.delete(id)
  else grids.set(id, api)
}

export function installAutomationProbe(
  link: LinkClient,
  target: Record<string, unknown> = globalThis as unknown as Record<string, unknown>,
  driven: boolean = typeof navigator !== 'undefined' && navigator.webdriver === true,
): boolean {
  if (!driven || PROBE_GLOBAL in target) return false
  const known = (grids ??= new Map())
  const knownLists = (lists ??= new Map())
  marks ??= []
  const probe: AutomationProbe = Object.freeze({
    on: (cmd: string, name: string, handler: BusHandler) => link.on(cmd, name, handler),
    off: (cmd: string, name: string) => link.off(cmd, name),
    connectedClusters: () => link.getConnectedClusters(),
    grid: (id: string) => known.get(id) ?? null,
    list: (id: string) => knownLists.get(id) ?? null,
    pushWorker: (message: unknown) => link.pushReceiver?.postToWorker(message) ?? false,
    marks: () => (marks ? marks.splice(0) : []),
  })
  Object.defineProperty(target, PROBE_GLOBAL, { value: probe, enumerable: false })
  return true
}
