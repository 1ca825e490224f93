import { describe, expect, it } from 'vitest'
import { asciiJson, storedRecordText } from '../../src/core/recordText'

describe('stored record texts', () => {
  it.each([
    ['Chinese text', { name: '浦发银行', error: '资金不足' }],
    ['a character outside the basic plane', { note: 'a😀b' }],
    ['quotes, backslashes and controls', { text: 'say "hi"\\\n\t\u0001' }],
    ['a lone surrogate', { text: '\ud800x' }],
    ['numbers, nulls, nesting', { n: -0.5, big: 12345678901234, none: null, list: [1, '二', { k: 'é' }] }],
  ])('%s: ASCII only, and reads back as the same value', (_name, value) => {
    const text = asciiJson(value)
    expect(text).toMatch(/^[\x00-\x7f]*$/)
    expect(JSON.parse(text)).toEqual(value)
  })

  it("leaves the page's marks out", () => {
    expect(JSON.parse(storedRecordText({ id: 7, name: '测试', _cluster: 1, _account: 'u_1' }))).toEqual({ id: 7, name: '测试' })
  })
})
