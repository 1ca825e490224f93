import { describe, expect, it } from 'vitest'
import { installAutomationProbe, PROBE_GLOBAL, probeMark, registerProbeGrid, type AutomationProbe } from './automationProbe'
import { LinkClient } from './linkClient'
import { TradeCache } from './tradeCache'

describe('automation probe', () => {
  it('is absent from a page that no driver controls', () => {
    const target: Record<string, unknown> = {}
    expect(installAutomationProbe(new LinkClient({ cache: new TradeCache() }), target, false)).toBe(false)
    expect(PROBE_GLOBAL in target).toBe(false)
  })

  it('subscribes like a screen and cannot be replaced once installed', () => {
    const link = new LinkClient({ cache: new TradeCache() })
    const target: Record<string, unknown> = {}
    expect(installAutomationProbe(link, target, true)).toBe(true)
    expect(installAutomationProbe(new LinkClient({ cache: new TradeCache() }), target, true)).toBe(false)
    const probe = target[PROBE_GLOBAL] as AutomationProbe
    const seen: unknown[] = []
    probe.on('101', 'probe-orders', (value) => seen.push(value))
    link.notify('101', [{ id: 'a' }])
    probe.off('101', 'probe-orders')
    link.notify('101', [{ id: 'b' }])
    expect(seen).toEqual([[{ id: 'a' }]])
    expect(probe.connectedClusters()).toEqual([])
    // No receiver before the first connection: nothing to post to.
    expect(probe.pushWorker({ type: 'flush' })).toBe(false)
    const api = { name: 'grid' }
    registerProbeGrid('orders', api)
    expect(probe.grid('orders')).toBe(api)
    registerProbeGrid('orders', null)
    expect(probe.grid('orders')).toBeNull()
    // a list's steps, kept for the benches until read
    probeMark('first page', 'orders')
    expect(probe.marks()).toEqual([['first page', 'orders', expect.any(Number)]])
    expect(probe.marks()).toEqual([])
    expect(() => {
      target[PROBE_GLOBAL] = {}
    }).toThrow()
  })
})
