// Under a WebDriver session (test builds only accept one) the end-to-end tests
// and the benchmarks subscribe to the link client's deliveries the way a
// screen does, to see what reaches subscribers and when, and reach a shown
// list's grid by its list id, to see what it shows. Nothing is exposed to a
// page that no driver controls.
import { nextTick } from 'vue'
import type { BusHandler } from './pageBus'
import type { LinkClient } from './linkClient'
import type { PushTap } from './pushReceiver'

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
  /** Hands each unmerged push, as it comes in, to `tap` (wherever it is taken in: the page or the push worker). */
  tapPushes(tap: PushTap | null): void
  /** The opening steps marked since the last call, each [name, detail, ms since the page's start]; cleared. */
  steps(): [string, string, number][]
  /**
   * Starts timing the page's own push handlers (true) or stops and hands over
   * what was timed since (false): [start, ms, label] by the page's clock.
   */
  marks(on: boolean): PageMark[]
}

export type PageMark = [start: number, ms: number, label: string]

// Spans of the page's push handlers, kept only while a driven page's
// benchmark asks for them; otherwise each mark costs one check.
let marks: PageMark[] | null = null
const openSpans = new Set<string>()

function recordMarks(on: boolean): PageMark[] {
  const taken = marks ?? []
  marks = on ? [] : null
  openSpans.clear()
  return taken
}

/** Runs `fn`, timed under `label` while marks are kept. */
export function timed<T>(label: string, fn: () => T): T {
  if (!marks) return fn()
  const start = performance.now()
  try {
    return fn()
  } finally {
    marks?.push([start, performance.now() - start, label])
  }
}

/**
 * A span from now until the microtasks queued so far have run, once per run
 * of script: one call of the bridge's into the page with all its events.
 */
export function markScriptRun(label: string): void {
  if (!marks || openSpans.has(label)) return
  openSpans.add(label)
  const start = performance.now()
  queueMicrotask(() => {
    openSpans.delete(label)
    marks?.push([start, performance.now() - start, label])
  })
}

/** A span from now until Vue has applied the reactive changes made so far. */
export function markUpdates(label: string): void {
  if (!marks) return
  const start = performance.now()
  void nextTick(() => marks?.push([start, performance.now() - start, label]))
}

// Filled only while a probe is installed: lists register their grids here.
let grids: Map<string, unknown> | null = null

let lists: Map<string, unknown> | null = null

let steps: [string, string, number][] | null = null

/** A step of a list's opening, timed for the benchmarks' breakdown; kept only under a driver. */
export function probeMark(name: string, detail = ''): void {
  steps?.push([name, detail, performance.now()])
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
  steps ??= []
  const probe: AutomationProbe = Object.freeze({
    on: (cmd: string, name: string, handler: BusHandler) => link.on(cmd, name, handler),
    off: (cmd: string, name: string) => link.off(cmd, name),
    connectedClusters: () => link.getConnectedClusters(),
    grid: (id: string) => known.get(id) ?? null,
    list: (id: string) => knownLists.get(id) ?? null,
    pushWorker: (message: unknown) => link.pushReceiver?.postToWorker(message) ?? false,
    tapPushes: (tap: PushTap | null) => link.tapPushes(tap),
    steps: () => (steps ? steps.splice(0) : []),
    marks: recordMarks,
  })
  Object.defineProperty(target, PROBE_GLOBAL, { value: probe, enumerable: false })
  return true
}
