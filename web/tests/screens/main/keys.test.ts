import { describe, expect, it, vi } from 'vitest'
import { HotkeyBinder, isEditable, isReloadKey, matchesShortcut, parseBinding, type KeyLike } from '../../../src/screens/main/keys'

function key(k: string, mods: Partial<KeyLike> = {}, code?: string): KeyLike {
  return { key: k, code, shiftKey: false, altKey: false, ctrlKey: false, metaKey: false, ...mods }
}

describe('reload keys', () => {
  it.each([
    [key('F5'), true],
    [key('Tab'), true],
    [key('Tab', { shiftKey: true }), true],
    [key('R', { ctrlKey: true, shiftKey: true }), true],
    [key('R', { metaKey: true, shiftKey: true }), true],
    [key('r', { ctrlKey: true }), false],
    [key('R', { ctrlKey: true }), false],
    [key('r', { metaKey: true }), false],
    [key('F4'), false],
    [key('5', { ctrlKey: true }), false],
  ])('%o blocked: %s', (event, blocked) => {
    expect(isReloadKey(event)).toBe(blocked)
  })
})

describe('binding texts', () => {
  it('reads every modifier name and skips what is not a shortcut', () => {
    expect(parseBinding('ctrl+5,command+5')).toEqual([
      { shift: false, alt: false, ctrl: true, meta: false, key: '5' },
      { shift: false, alt: false, ctrl: false, meta: true, key: '5' },
    ])
    expect(parseBinding('shift+a, ⇧+b,alt+1,option+2').map((s) => [s.shift, s.alt, s.key])).toEqual([
      [true, false, 'a'],
      [true, false, 'b'],
      [false, true, '1'],
      [false, true, '2'],
    ])
    // unknown modifier, capital letter, function key, empty parts
    expect(parseBinding('hyper+a,ctrl+A,ctrl+f5,,ctrl+')).toEqual([])
    expect(parseBinding('')).toEqual([])
    expect(parseBinding(undefined)).toEqual([])
  })

  it('matches by the physical key with exactly the bound modifiers', () => {
    const [ctrl5] = parseBinding('ctrl+5')
    expect(matchesShortcut(ctrl5!, key('5', { ctrlKey: true }, 'Digit5'))).toBe(true)
    expect(matchesShortcut(ctrl5!, key('5', { ctrlKey: true }, 'Numpad5'))).toBe(true)
    expect(matchesShortcut(ctrl5!, key('5', { ctrlKey: true, shiftKey: true }, 'Digit5'))).toBe(false)
    expect(matchesShortcut(ctrl5!, key('5', {}, 'Digit5'))).toBe(false)
    expect(matchesShortcut(ctrl5!, key('6', { ctrlKey: true }, 'Digit6'))).toBe(false)
    // Shift turns the key into "%" or "Q"; the binding still matches
    const [shift5] = parseBinding('shift+5')
    expect(matchesShortcut(shift5!, key('%', { shiftKey: true }, 'Digit5'))).toBe(true)
    const [shiftQ] = parseBinding('shift+q')
    expect(matchesShortcut(shiftQ!, key('Q', { shiftKey: true }, 'KeyQ'))).toBe(true)
    // without a code the key value decides
    expect(matchesShortcut(shiftQ!, key('Q', { shiftKey: true }))).toBe(true)
  })
})

describe('editable focus', () => {
  it.each([
    [{ tagName: 'INPUT', type: 'text' }, true],
    [{ tagName: 'INPUT' }, true],
    [{ tagName: 'INPUT', type: 'password' }, true],
    [{ tagName: 'INPUT', type: 'number' }, true],
    [{ tagName: 'INPUT', type: 'text', readOnly: true }, false],
    [{ tagName: 'INPUT', type: 'checkbox' }, false],
    [{ tagName: 'INPUT', type: 'radio' }, false],
    [{ tagName: 'INPUT', type: 'range' }, false],
    [{ tagName: 'INPUT', type: 'file' }, false],
    [{ tagName: 'INPUT', type: 'color' }, false],
    [{ tagName: 'INPUT', type: 'button' }, false],
    [{ tagName: 'TEXTAREA' }, true],
    [{ tagName: 'TEXTAREA', readOnly: true }, false],
    [{ tagName: 'SELECT' }, true],
    [{ tagName: 'DIV', isContentEditable: true }, true],
    [{ tagName: 'DIV' }, false],
    [{ tagName: 'BUTTON' }, false],
    [null, false],
  ])('%o editable: %s', (element, editable) => {
    expect(isEditable(element)).toBe(editable)
  })
})

describe('hot-key binder', () => {
  const press = (k: string, code: string, mods: Partial<KeyLike> = {}) =>
    ({ ...key(k, mods, code), target: { tagName: 'BODY' } }) as unknown as KeyboardEvent

  it('fires the bound handler, not while typing, and not after unbinding', () => {
    const binder = new HotkeyBinder()
    const a = vi.fn()
    const b = vi.fn()
    binder.bind('ctrl+1,command+1', a)
    binder.bind('alt+b', b)
    binder.bind('', vi.fn())
    expect(binder.size).toBe(2)

    expect(binder.handle(press('1', 'Digit1', { metaKey: true }))).toBe(true)
    expect(a).toHaveBeenCalledTimes(1)
    expect(binder.handle(press('2', 'Digit2', { ctrlKey: true }))).toBe(false)

    expect(binder.handle(press('1', 'Digit1', { ctrlKey: true }), { tagName: 'INPUT', type: 'text' })).toBe(false)
    expect(binder.handle(press('1', 'Digit1', { ctrlKey: true }), { tagName: 'INPUT', type: 'checkbox' })).toBe(true)
    expect(a).toHaveBeenCalledTimes(2)

    binder.unbind('ctrl+1,command+1')
    expect(binder.handle(press('1', 'Digit1', { ctrlKey: true }))).toBe(false)
    expect(binder.handle(press('∫', 'KeyB', { altKey: true }))).toBe(true)
    expect(b).toHaveBeenCalledTimes(1)
    binder.unbindAll()
    expect(binder.handle(press('∫', 'KeyB', { altKey: true }))).toBe(false)
  })
})
