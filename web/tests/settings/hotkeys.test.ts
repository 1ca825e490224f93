import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { routes } from '../../src/router/index'
import { HotkeyBinder, parseBinding } from '../../src/screens/main/keys'
import { buildMenus } from '../../src/stores/menus'
import {
  assignCombination,
  bindingText,
  combinationText,
  highlightOf,
  HotkeyEditor,
  hotkeyTree,
  KEYS,
  MODIFIERS,
  type HotkeyLeaf,
} from '../../src/screens/settings/hotkeys'
import { useSettingStore } from '../../src/stores/setting'
import { installFakeNative, removeFakeNative, type FakeNative } from '../core/fakeNative'

const menus = buildMenus(routes)
const modifier = (label: string) => MODIFIERS.find((m) => m.label === label)!
const key = (value: string) => KEYS.find((k) => k.value === value)!

function leaf(name: string, hotkeys = useSettingStore().hotkeys): HotkeyLeaf {
  for (const menu of hotkeyTree(menus, hotkeys)) {
    const found = menu.children.find((l) => l.name === name)
    if (found) return found
  }
  throw new Error(`no screen ${name}`)
}

function press(value: string, mods: { ctrl?: boolean; meta?: boolean; alt?: boolean; shift?: boolean } = {}) {
  return {
    key: value,
    code: /[0-9]/.test(value) ? `Digit${value}` : `Key${value.toUpperCase()}`,
    ctrlKey: !!mods.ctrl,
    metaKey: !!mods.meta,
    altKey: !!mods.alt,
    shiftKey: !!mods.shift,
    target: null,
    preventDefault() {},
  } as unknown as KeyboardEvent
}

describe('hot-key tree', () => {
  it('has one node per menu with screens and carries route, menu, path and the stored combination', () => {
    const tree = hotkeyTree(menus, {
      AlgoTrade: { mainmenu: 'Algorithm', path: '/algorithm/algoTrade', key: 'ctrl | command+5', hotkey: 'ctrl+5,command+5' },
    })
    expect(tree.map((n) => n.label)).toEqual(['交易', '算法', '账户', '设置'])
    expect(tree[0]!.children.map((l) => l.label)).toEqual(['普通交易', '通用回购逆回购'])
    expect(tree[0]!.children[0]).toMatchObject({
      name: 'RegularTransaction',
      mainmenu: 'Trade',
      path: '/trade/regular-transaction',
      key: '',
      hotkey: '',
    })
    expect(tree[1]!.children[0]).toMatchObject({ name: 'AlgoTrade', key: 'ctrl | command+5', hotkey: 'ctrl+5,command+5' })
    // Login, update and the other windows' routes never appear.
    const names = tree.flatMap((n) => n.children.map((l) => l.name))
    expect(names).not.toContain('Login')
    expect(names).not.toContain('LoginSetting')
  })
})

describe('combination and binding texts', () => {
  it.each([
    ['shift | ⇧', '7', 'shift | ⇧+7', 'shift+7,⇧+7', { shift: true, alt: false, ctrl: false, meta: false }],
    ['alt | option', 'a', 'alt | option+a', 'alt+a,option+a', { shift: false, alt: true, ctrl: false, meta: false }],
    ['ctrl | command', '5', 'ctrl | command+5', 'ctrl+5,command+5', { shift: false, alt: false, ctrl: true, meta: false }],
  ])('%s + %s', (label, value, shown, binding, firstShortcut) => {
    expect(combinationText(modifier(label), key(value))).toBe(shown)
    expect(bindingText(modifier(label), key(value))).toBe(binding)
    // The frame's binder reads both names of the modifier.
    const shortcuts = parseBinding(binding)
    expect(shortcuts).toHaveLength(2)
    expect(shortcuts[0]).toEqual({ ...firstShortcut, key: value })
    // And the stored text names the same choices again.
    expect(highlightOf(shown)).toEqual({ modifier: label, key: value })
  })

  it('offers the digits, then the letters', () => {
    expect(KEYS.map((k) => k.value).join('')).toBe('0123456789abcdefghijklmnopqrstuvwxyz')
  })

  it.each([
    ['', { modifier: null, key: null }],
    ['hyper+5', { modifier: null, key: '5' }],
    [' ctrl | command + z ', { modifier: 'ctrl | command', key: 'z' }],
  ])('highlight of %j', (text, expected) => {
    expect(highlightOf(text)).toEqual(expected)
  })

  it('refuses a combination another screen holds, but not the screen itself', () => {
    const hotkeys = { AlgoTrade: { mainmenu: 'Algorithm', path: '/algorithm/algoTrade', key: 'alt | option+a', hotkey: 'alt+a,option+a' } }
    const wanted = { modifier: 'alt | option', key: 'a' }
    expect(assignCombination(hotkeys, { name: 'ReverseRepo' }, wanted)).toEqual({ ok: false, error: 'alt | option+a已被占用' })
    expect(assignCombination(hotkeys, { name: 'AlgoTrade' }, wanted)).toEqual({ ok: true, key: 'alt | option+a', hotkey: 'alt+a,option+a' })
    expect(assignCombination(hotkeys, { name: 'ReverseRepo' }, { modifier: 'alt | option', key: null })).toBeNull()
  })
})

describe('hot-key editor over the setting store', () => {
  let fake: FakeNative
  let errors: string[]
  let editor: HotkeyEditor
  const binder = new HotkeyBinder()
  const navigated: string[] = []

  // What the frame does whenever the record changes.
  function rebind() {
    binder.unbindAll()
    for (const entry of Object.values(useSettingStore().hotkeys)) {
      if (entry?.hotkey) binder.bind(entry.hotkey, () => navigated.push(entry.path))
    }
  }

  beforeEach(() => {
    fake = installFakeNative()
    setActivePinia(createPinia())
    errors = []
    navigated.length = 0
    editor = new HotkeyEditor(useSettingStore(), (text) => errors.push(text))
  })

  afterEach(() => {
    removeFakeNative()
    vi.restoreAllMocks()
  })

  it('assigns modifier and key to the chosen screen and stores setting and hotkeys', async () => {
    const store = useSettingStore()
    store.setSetting('maxSaveDays', 3)
    // Nothing happens before a screen is chosen.
    await editor.chooseModifier('ctrl | command')
    await editor.chooseKey('5')
    expect(fake.callsOf('db_set')).toEqual([])

    editor.select(leaf('AlgoTrade'))
    expect(editor.highlight).toEqual({ modifier: null, key: null })
    await editor.chooseModifier('ctrl | command')
    expect(fake.callsOf('db_set')).toEqual([])
    await editor.chooseKey('5')

    const entry = { mainmenu: 'Algorithm', path: '/algorithm/algoTrade', key: 'ctrl | command+5', hotkey: 'ctrl+5,command+5' }
    expect(store.hotkeys.AlgoTrade).toEqual(entry)
    expect(fake.kv.get('hotkeys')).toEqual({ AlgoTrade: entry })
    expect(fake.kv.get('setting')).toMatchObject({ maxSaveDays: 3 })
    expect(fake.callsOf('db_set').map((c) => c.key)).toEqual(['setting', 'hotkeys'])

    rebind()
    binder.handle(press('5', { meta: true }))
    expect(navigated).toEqual(['/algorithm/algoTrade'])
  })

  it('refuses a taken combination with the error and returns to the previous highlight', async () => {
    const store = useSettingStore()
    store.hotkeys.AlgoTrade = { mainmenu: 'Algorithm', path: '/algorithm/algoTrade', key: 'alt | option+a', hotkey: 'alt+a,option+a' }
    store.hotkeys.ReverseRepo = { mainmenu: 'Trade', path: '/trade/reverse-repo', key: 'shift | ⇧+1', hotkey: 'shift+1,⇧+1' }
    const before = JSON.stringify(store.hotkeys)

    editor.select(leaf('ReverseRepo'))
    expect(editor.highlight).toEqual({ modifier: 'shift | ⇧', key: '1' })
    await editor.chooseKey('a')
    // shift+a is free: taken at once.
    expect(store.hotkeys.ReverseRepo!.key).toBe('shift | ⇧+a')
    await editor.chooseModifier('alt | option')

    expect(errors).toEqual(['alt | option+a已被占用'])
    expect(editor.highlight).toEqual({ modifier: 'shift | ⇧', key: 'a' })
    expect(store.hotkeys.ReverseRepo!.key).toBe('shift | ⇧+a')
    expect(store.hotkeys.AlgoTrade).toEqual(JSON.parse(before).AlgoTrade)
    expect(fake.callsOf('db_set')).toHaveLength(2) // only the accepted shift+a
  })

  it('a new combination replaces the old shortcut at once; clearing removes it', async () => {
    const store = useSettingStore()
    editor.select(leaf('Storequery'))
    await editor.chooseModifier('ctrl | command')
    await editor.chooseKey('3')
    rebind()

    await editor.chooseKey('4')
    rebind()
    expect(binder.handle(press('3', { ctrl: true }))).toBe(false)
    expect(binder.handle(press('4', { ctrl: true }))).toBe(true)
    expect(navigated).toEqual(['/account/storequery'])

    await editor.clear()
    rebind()
    expect(store.hotkeys.Storequery).toEqual({ mainmenu: 'Account', path: '/account/storequery', key: '', hotkey: '' })
    expect(fake.kv.get('hotkeys')).toEqual({ Storequery: store.hotkeys.Storequery })
    expect(editor.highlight).toEqual({ modifier: null, key: null })
    expect(binder.handle(press('4', { ctrl: true }))).toBe(false)
    // The freed combination can go to another screen.
    editor.select(leaf('Dealquery'))
    await editor.chooseModifier('ctrl | command')
    await editor.chooseKey('4')
    expect(errors).toEqual([])
    expect(store.hotkeys.Dealquery!.hotkey).toBe('ctrl+4,command+4')
  })

  it('keeps the change in memory when the store cannot be written', async () => {
    fake.handlers.db_set = () => {
      throw '锁定数据库失败: busy'
    }
    vi.spyOn(console, 'error').mockImplementation(() => {})
    editor.select(leaf('System'))
    await editor.chooseModifier('alt | option')
    await editor.chooseKey('s')
    expect(useSettingStore().hotkeys.System!.hotkey).toBe('alt+s,option+s')
  })
})
