// Under a WebDriver session (test builds only accept one) the end-to-end tests
// and the push benchmark subscribe to the link client's deliveries the way a
// screen does, to see what reaches subscribers and when. Nothing is exposed
// to a page that no driver controls.
import type { BusHandler } from './pageBus'
import type { LinkClient } from './linkClient'

export const PROBE_GLOBAL = '__mabrintProbe__'

export interface AutomationProbe {
  on(cmd: string, name: string, handler: BusHandler): void
  off(cmd: string, name: string): void
  connectedClusters(): number[]
}

export function installAutomationProbe(
  link: LinkClient,
  target: Record<string, unknown> = globalThis as unknown as Record<string, unknown>,
  driven: boolean = typeof navigator !== 'undefined' && navigator.webdriver === true,
): boolean {
  if (!driven || PROBE_GLOBAL in target) return false
  const probe: AutomationProbe = Object.freeze({
    on: (cmd: string, name: string, handler: BusHandler) => link.on(cmd, name, handler),
    off: (cmd: string, name: string) => link.off(cmd, name),
    connectedClusters: () => link.getConnectedClusters(),
  })
  Object.defineProperty(target, PROBE_GLOBAL, { value: probe, enumerable: false })
  return true
}
