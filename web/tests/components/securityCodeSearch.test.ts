import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { SecurityInfo } from '../../src/trading/securityLookup'
import {
  CodeSearch,
  isSameSecurity,
  optionOf,
  splitOptionValue,
  type SearchOutcome,
} from '../../src/components/trading/securityCodeSearch'

const PF: SecurityInfo = { code: '600000', name: '浦发银行', market: 1 }
const PF2: SecurityInfo = { code: '600004', name: '白云机场', market: 1 }

// A look-up whose answers the test releases one by one.
function controlledLookup() {
  const asked: { text: string; resolve: (v: SecurityInfo[]) => void; reject: (e: unknown) => void }[] = []
  const lookup = vi.fn(
    (text: string) =>
      new Promise<SecurityInfo[]>((resolve, reject) => {
        asked.push({ text, resolve, reject })
      }),
  )
  return { lookup, asked }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('CodeSearch', () => {
  it('looks up only the text typed last, after 300 ms of quiet', async () => {
    const { lookup, asked } = controlledLookup()
    const search = new CodeSearch(lookup)
    const outcomes: SearchOutcome[] = []
    search.search('6', (o) => outcomes.push(o))
    await vi.advanceTimersByTimeAsync(200)
    search.search('60', (o) => outcomes.push(o))
    await vi.advanceTimersByTimeAsync(299)
    expect(lookup).not.toHaveBeenCalled()
    expect(outcomes).toEqual([{ kind: 'dropped' }])
    await vi.advanceTimersByTimeAsync(1)
    expect(asked.map((a) => a.text)).toEqual(['60'])
    asked[0]!.resolve([PF, PF2])
    await vi.advanceTimersByTimeAsync(0)
    expect(outcomes[1]).toEqual({ kind: 'found', records: [PF, PF2], exact: null })
  })

  it('drops an answer, or a failure, that a later look-up has overtaken', async () => {
    const { lookup, asked } = controlledLookup()
    const search = new CodeSearch(lookup)
    const first: SearchOutcome[] = []
    const second: SearchOutcome[] = []
    search.search('60', (o) => first.push(o))
    await vi.advanceTimersByTimeAsync(300)
    search.search('600', (o) => second.push(o))
    await vi.advanceTimersByTimeAsync(300)
    asked[1]!.resolve([PF2])
    asked[0]!.reject('请求超时')
    await vi.advanceTimersByTimeAsync(0)
    expect(first).toEqual([{ kind: 'dropped' }])
    expect(second).toEqual([{ kind: 'found', records: [PF2], exact: null }])
  })

  it('drops an answer still on its way when the text changes again', async () => {
    const { lookup, asked } = controlledLookup()
    const search = new CodeSearch(lookup)
    const first: SearchOutcome[] = []
    const second: SearchOutcome[] = []
    search.search('60', (o) => first.push(o))
    await vi.advanceTimersByTimeAsync(300)
    search.search('600', (o) => second.push(o))
    asked[0]!.resolve([PF, PF2])
    await vi.advanceTimersByTimeAsync(0)
    expect(first).toEqual([{ kind: 'dropped' }])
    await vi.advanceTimersByTimeAsync(300)
    asked[1]!.resolve([PF])
    await vi.advanceTimersByTimeAsync(0)
    expect(second).toEqual([{ kind: 'found', records: [PF], exact: null }])
  })

  it('tells an exact single match, an empty result and a failure apart', async () => {
    const cases: [string, () => Promise<SecurityInfo[]>, SearchOutcome][] = [
      ['600000', async () => [PF], { kind: 'found', records: [PF], exact: PF }],
      ['60000', async () => [PF], { kind: 'found', records: [PF], exact: null }],
      ['600000', async () => [PF, PF2], { kind: 'found', records: [PF, PF2], exact: null }],
      ['999999', async () => [], { kind: 'empty' }],
      ['600000', () => Promise.reject('连接断开'), { kind: 'error', message: '连接断开' }],
      ['600000', () => Promise.reject(new Error('')), { kind: 'error', message: '未知错误' }],
    ]
    for (const [text, answer, expected] of cases) {
      const search = new CodeSearch(answer)
      const outcomes: SearchOutcome[] = []
      search.search(text, (o) => outcomes.push(o))
      await vi.advanceTimersByTimeAsync(300)
      expect(outcomes, text).toEqual([expected])
    }
  })

  it('cancel stops the pending look-up and drops an answer on its way', async () => {
    const { lookup, asked } = controlledLookup()
    const search = new CodeSearch(lookup)
    const outcomes: SearchOutcome[] = []
    search.search('600', (o) => outcomes.push(o))
    await vi.advanceTimersByTimeAsync(300)
    search.search('6000', (o) => outcomes.push(o))
    search.cancel()
    await vi.advanceTimersByTimeAsync(1000)
    asked[0]!.resolve([PF])
    await vi.advanceTimersByTimeAsync(0)
    expect(lookup).toHaveBeenCalledTimes(1)
    expect(outcomes).toEqual([{ kind: 'dropped' }, { kind: 'dropped' }])
  })
})

describe('options', () => {
  it('label the code and join code and market as the value', () => {
    expect(optionOf(PF)).toMatchObject({ label: '600000', value: '600000-1', name: '浦发银行', record: PF })
    expect(splitOptionValue('000001-2')).toEqual({ code: '000001', market: '2' })
    expect(isSameSecurity('600000-1', PF)).toBe(true)
    expect(isSameSecurity('600000-2', PF)).toBe(false)
    expect(isSameSecurity('600000-1', null)).toBe(false)
  })
})
