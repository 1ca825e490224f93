import { describe, expect, it } from 'vitest'
import { nextTick, ref, watch } from 'vue'
import { installAutomationProbe, markScriptRun, markUpdates, PROBE_GLOBAL, probeMark, registerProbeGrid, timed, type AutomationProbe } from './automationProbe'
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
    expect(probe.steps()).toEqual([['first page', 'orders', expect.any(Number)]])
    expect(probe.steps()).toEqual([])
    expect(() => {
      target[PROBE_GLOBAL] = {}
    }).toThrow()
  })

  it('times the page handlers only between asking for marks and taking them', async () => {
    const target: Record<string, unknown> = {}
    installAutomationProbe(new LinkClient({ cache: new TradeCache() }), target, true)
    const probe = target[PROBE_GLOBAL] as AutomationProbe

    // before any asking nothing is kept, and the handlers still run and answer
    expect(timed('before', () => 7)).toBe(7)
    markScriptRun('run before')
    await Promise.resolve()
    expect(probe.marks(true)).toEqual([])

    expect(timed('outer', () => timed('inner', () => 'v'))).toBe('v')
    expect(() =>
      timed('thrown', () => {
        throw new Error('x')
      }),
    ).toThrow('x')
    // one span per run of script, however many events it holds
    markScriptRun('bridge events')
    markScriptRun('bridge events')
    await Promise.resolve()
    markScriptRun('bridge events')
    await Promise.resolve()
    // Vue's updates: the span ends after the watcher the change set off
    const value = ref(0)
    let watched = Infinity
    watch(value, () => {
      const start = performance.now()
      while (performance.now() - start < 2);
      watched = performance.now()
    })
    value.value = 1
    markUpdates('updates')
    await nextTick()
    const taken = probe.marks(false)
    expect(taken.map(([, , label]) => label)).toEqual(['inner', 'outer', 'thrown', 'bridge events', 'bridge events', 'updates'])
    const [start, ms] = taken[5]!
    expect(start + ms).toBeGreaterThanOrEqual(watched)
    // taken: no more are kept until asked again
    probe.marks(true)
    probe.marks(false)
    timed('after', () => 0)
    expect(probe.marks(false)).toEqual([])
  })
})

