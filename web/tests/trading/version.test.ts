import { describe, expect, it } from 'vitest'
import { compareDotted, compareVersion, isForcedUpdate } from '../../src/trading/version'

describe('compareVersion', () => {
  it.each([
    ['1.7.9', '1.7.10', -1],
    ['1.8', '1.8.0', 0],
    ['1.8.0-2', '1.8.0-10', -1],
    ['1.8.0', '1.8.0-beta', 1],
    ['1.8.0-rc', '1.8.0-1', 1],
    ['1.8.0-1', '1.8.0-rc', -1],
    ['1.8.0-alpha', '1.8.0-beta', -1],
    ['1.8.0-beta', '1.8.0-beta', 0],
    ['1.8.0-beta', '1.8.0', -1],
    ['2.0.0', '1.99.99', 1],
    ['1.7.9', '1.8.0', -1],
    // only the text between the first and a second "-" counts
    ['1.8.0-2-zzz', '1.8.0-2-aaa', 0],
    // a piece that is not a number never decides
    ['1.x.3', '1.y.2', 1],
    ['1.x', '1.0', 0],
  ])('%s against %s gives %i', (a, b, expected) => {
    expect(compareVersion(a, b)).toBe(expected)
  })

  it.each([[undefined, '1.0'], ['1.0', null], ['', '1.0']])('fails when a version is missing (%s, %s)', (a, b) => {
    expect(() => compareVersion(a, b)).toThrow()
  })
})

describe('compareDotted', () => {
  it.each([
    ['1.7.9', '1.8.0', -1],
    ['1.8', '1.8.0', 0],
    ['1.8.1', '1.8.0', 1],
    // no pre-release rules: "0-beta" is not a number and never decides
    ['1.8.0-beta', '1.8.0', 0],
    ['1.8.3-beta', '1.8.2', 0],
  ])('%s against %s gives %i', (a, b, expected) => {
    expect(compareDotted(a, b)).toBe(expected)
  })
})

describe('isForcedUpdate', () => {
  it.each([
    [{ version: '1.8.0', minimumVersion: '1.8.0' }, true],
    [{ version: '1.8.0', minimumVersion: '1.7.9' }, false],
    [{ version: '1.8.0', minimumVersion: '1.7.9-1' }, false],
    [{ version: '1.8.0' }, false],
    [{ version: '1.8.0', minimumVersion: 180 }, false],
    [null, false],
  ])('manifest %j against page 1.7.9: %s', (manifest, forced) => {
    expect(isForcedUpdate(manifest, '1.7.9')).toBe(forced)
  })
})
