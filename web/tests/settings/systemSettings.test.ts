import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { isAutostartEnabled, setAutostart } from '../../src/screens/settings/autostart'
import { toIdleMinutes, toSaveDays, updateStatusText } from '../../src/screens/settings/systemSettings'
import { runUpdateCheck } from '../../src/screens/settings/updateCheck'
import { installFakeNative, removeFakeNative, type FakeNative } from '../core/fakeNative'

describe('number fields', () => {
  it.each([
    [3, 7, 3],
    [0, 7, 1],
    [9, 7, 7],
    [2.6, 7, 3],
    ['5', 7, 5],
    [null, 4, 4],
    [undefined, 'x', 7],
    ['', 6, 6],
  ])('saving days %j (was %j) -> %i', (value, was, days) => {
    expect(toSaveDays(value, was)).toBe(days)
  })

  it.each([
    [0, 30, 0],
    [-5, 30, 0],
    [45, 30, 45],
    [12.4, 30, 12],
    [null, 15, 15],
    [Number.NaN, 'x', 30],
  ])('idle minutes %j (was %j) -> %i', (value, was, minutes) => {
    expect(toIdleMinutes(value, was)).toBe(minutes)
  })
})

describe('update state', () => {
  it.each([
    [false, { version: '1.8.0' }, ' 已是最新版本 '],
    [true, { version: '1.8.0' }, ' 发现新版本 v1.8.0'],
    [true, {}, ' 发现新版本 '],
    [true, null, ' 发现新版本 '],
  ])('known %s, manifest %j: %j', (has, info, text) => {
    expect(updateStatusText(has, info)).toBe(text)
  })

  it('turns a check into the manifest, the up-to-date toast or the failure toast', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const manager = (answer: () => Promise<unknown>) => ({ checkForUpdate: vi.fn(answer) }) as never
    const found = manager(async () => ({ available: true, rawJson: { version: '1.8.0' } }))
    expect(await runUpdateCheck(found)).toEqual({ manifest: { version: '1.8.0' } })
    expect((found as { checkForUpdate: ReturnType<typeof vi.fn> }).checkForUpdate).toHaveBeenCalledWith()
    expect(await runUpdateCheck(manager(async () => ({ available: false })))).toEqual({
      toast: { kind: 'success', text: '当前已是最新版本' },
    })
    expect(await runUpdateCheck(manager(async () => Promise.reject('network down')))).toEqual({
      toast: { kind: 'error', text: '检查更新失败，请稍后重试' },
    })
    vi.restoreAllMocks()
  })
})

describe('autostart plug-in', () => {
  let fake: FakeNative
  beforeEach(() => {
    fake = installFakeNative()
  })
  afterEach(() => {
    removeFakeNative()
    vi.restoreAllMocks()
  })

  it('answers the plug-in; a failed change says why, a failed query reads as false', async () => {
    let enabled = false
    fake.handlers['plugin:autostart|enable'] = () => ((enabled = true), null)
    fake.handlers['plugin:autostart|disable'] = () => ((enabled = false), null)
    fake.handlers['plugin:autostart|is_enabled'] = () => enabled
    expect(await isAutostartEnabled()).toBe(false)
    expect(await setAutostart(true)).toBeNull()
    expect(await isAutostartEnabled()).toBe(true)
    expect(await setAutostart(false)).toBeNull()
    expect(enabled).toBe(false)

    vi.spyOn(console, 'error').mockImplementation(() => {})
    for (const cmd of ['enable', 'disable', 'is_enabled']) {
      fake.handlers[`plugin:autostart|${cmd}`] = () => {
        throw 'failed to write the autostart entry'
      }
    }
    expect(await setAutostart(true)).toBe('failed to write the autostart entry')
    expect(await setAutostart(false)).toBe('failed to write the autostart entry')
    expect(await isAutostartEnabled()).toBe(false)
  })
})
