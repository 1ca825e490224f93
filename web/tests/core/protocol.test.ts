import { describe, expect, it } from 'vitest'
import { CommandCode, formatWirePrice, fromWireMoney, priceDecimals, toWireMoney } from '../../src/core/protocol'

describe('CommandCode', () => {
  it('holds distinct codes of two to four decimal digits, longer codes under their family', () => {
    const codes = Object.values(CommandCode)
    expect(new Set(codes).size).toBe(codes.length)
    for (const code of codes) expect(code).toMatch(/^\d{2,4}$/)
    expect(CommandCode.PUSH_ORDER_UPDATE.startsWith(CommandCode.ADD_ORDER)).toBe(true)
    expect(CommandCode.LOGIN).toBe('03')
    expect(CommandCode.GET_REVERSE_REPO_LIST).toBe('0621')
  })
})

describe('money units', () => {
  it.each([
    [12.34, 123400],
    ['0.1', 1000],
    [0.29, 2900], // 0.29 * 10000 in binary floating point is 2899.9999999999995
    [1.005, 10050],
  ])('sends %s yuan as %s', (yuan, wire) => {
    expect(toWireMoney(yuan)).toBe(wire)
  })

  it.each([
    [123400, 12.34],
    [2900, 0.29],
    [0, 0],
    ['abc', 'abc'],
    [null, null],
  ])('shows wire value %s as %s', (wire, yuan) => {
    expect(fromWireMoney(wire)).toBe(yuan)
  })

  it.each([
    [100, 2],
    [10, 3],
    [1, 4],
    [1000, 1],
  ])('price step %s gives %s decimals', (tick, decimals) => {
    expect(priceDecimals(tick)).toBe(decimals)
  })

  it('formats a wire price with the decimals of its step', () => {
    expect(formatWirePrice(123400, 10)).toBe('12.340')
    expect(formatWirePrice(123400, 100)).toBe('12.34')
    expect(formatWirePrice(undefined, 100)).toBe('--')
  })
})
