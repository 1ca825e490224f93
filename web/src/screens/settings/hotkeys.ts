// Navigation hot keys as the settings screen records them: the tree of
// screens, the modifier and key choices, and the rules for assigning and
// clearing a combination. The frame binds what ends up in the store.
import type { Hotkey } from '../../stores/setting'
import type { MenuItem } from '../../stores/menus'

export interface ModifierChoice {
  label: string
  /** The modifier names the binding text gives the frame's binder. */
  names: string[]
}

export const MODIFIERS: ModifierChoice[] = [
  { label: 'shift | ⇧', names: ['shift', '⇧'] },
  { label: 'alt | option', names: ['alt', 'option'] },
  { label: 'ctrl | command', names: ['ctrl', 'command'] },
]

export interface KeyChoice {
  label: string
  value: string
}

export const KEYS: KeyChoice[] = [...'0123456789abcdefghijklmnopqrstuvwxyz'].map((k) => ({ label: k, value: k }))

/** One screen in the tree, with its stored combination. */
export interface HotkeyLeaf {
  id: string
  label: string
  /** The screen's route name: the id of its hot-key entry. */
  name: string
  mainmenu: string
  path: string
  key: string
  hotkey: string
}

export interface HotkeyMenuNode {
  id: string
  label: string
  children: HotkeyLeaf[]
}

/** One node per menu that has screens, one leaf per screen. */
export function hotkeyTree(menus: readonly MenuItem[], hotkeys: Record<string, Hotkey | undefined>): HotkeyMenuNode[] {
  return menus
    .filter((menu) => menu.children.length > 0)
    .map((menu) => ({
      id: `menu:${menu.name}`,
      label: menu.title,
      children: menu.children.map((screen) => {
        const stored = hotkeys[screen.name]
        return {
          id: screen.name,
          label: screen.title,
          name: screen.name,
          mainmenu: menu.name,
          path: screen.fullPath,
          key: stored?.key ?? '',
          hotkey: stored?.hotkey ?? '',
        }
      }),
    }))
}

export interface Highlight {
  /** The modifier's label. */
  modifier: string | null
  /** The key's value. */
  key: string | null
}

export const NO_HIGHLIGHT: Highlight = { modifier: null, key: null }

/** The shown text of a combination: modifier label, "+", key label. */
export function combinationText(modifier: ModifierChoice, key: KeyChoice): string {
  return `${modifier.label}+${key.label}`
}

/** The binding text the frame parses: the key joined to each modifier name, comma separated. */
export function bindingText(modifier: ModifierChoice, key: KeyChoice): string {
  return modifier.names.map((name) => `${name}+${key.value}`).join(',')
}

/** The choices a stored combination text names; parts that name nothing stay unchosen. */
export function highlightOf(key: string | null | undefined): Highlight {
  if (!key) return { ...NO_HIGHLIGHT }
  const [modifierPart = '', keyPart = ''] = key.split('+')
  const modifier = MODIFIERS.find((m) => m.label === modifierPart.trim())
  const choice = KEYS.find((k) => k.value === keyPart.trim())
  return { modifier: modifier?.label ?? null, key: choice?.value ?? null }
}

export type Assignment = { ok: true; key: string; hotkey: string } | { ok: false; error: string }

/**
 * The entry a screen gets for the highlighted modifier and key, or the error
 * when another screen holds that combination already.
 */
export function assignCombination(
  hotkeys: Record<string, Hotkey | undefined>,
  screen: Pick<HotkeyLeaf, 'name'>,
  highlight: Highlight,
): Assignment | null {
  const modifier = MODIFIERS.find((m) => m.label === highlight.modifier)
  const key = KEYS.find((k) => k.value === highlight.key)
  if (!modifier || !key) return null
  const combination = combinationText(modifier, key)
  const taken = Object.entries(hotkeys).some(([id, entry]) => id !== screen.name && entry?.key === combination)
  if (taken) return { ok: false, error: `${combination}已被占用` }
  return { ok: true, key: combination, hotkey: bindingText(modifier, key) }
}

/** What the editor needs of the "setting" store. */
export interface HotkeyStore {
  hotkeys: Record<string, Hotkey | undefined>
  saveHotkey(id: string, mainmenu: string, path: string, key: string, hotkey: string): Promise<void>
}

/**
 * The hot-key panel's state: the chosen screen, the highlighted modifier and
 * key, and the highlight to return to when a combination is refused.
 */
export class HotkeyEditor {
  current: Pick<HotkeyLeaf, 'name' | 'mainmenu' | 'path'> | null = null
  highlight: Highlight = { ...NO_HIGHLIGHT }
  previous: Highlight = { ...NO_HIGHLIGHT }

  constructor(
    private readonly store: HotkeyStore,
    private readonly showError: (text: string) => void,
  ) {}

  select(leaf: HotkeyLeaf): void {
    this.current = { name: leaf.name, mainmenu: leaf.mainmenu, path: leaf.path }
    this.highlight = highlightOf(leaf.key)
    this.previous = { ...this.highlight }
  }

  chooseModifier(label: string): Promise<void> {
    this.highlight = { ...this.highlight, modifier: label }
    return this.assign()
  }

  chooseKey(value: string): Promise<void> {
    this.highlight = { ...this.highlight, key: value }
    return this.assign()
  }

  /** Takes the chosen screen's combination away. */
  async clear(): Promise<void> {
    const screen = this.current
    if (!screen) return
    this.highlight = { ...NO_HIGHLIGHT }
    this.previous = { ...NO_HIGHLIGHT }
    await this.save(screen, '', '')
  }

  private async assign(): Promise<void> {
    const screen = this.current
    if (!screen) return
    const result = assignCombination(this.store.hotkeys, screen, this.highlight)
    if (!result) return
    if (!result.ok) {
      this.highlight = { ...this.previous }
      this.showError(result.error)
      return
    }
    this.previous = { ...this.highlight }
    await this.save(screen, result.key, result.hotkey)
  }

  // The entry changes in memory at once (the frame rebinds from it); a failed
  // write only loses the persistence.
  private async save(screen: Pick<HotkeyLeaf, 'name' | 'mainmenu' | 'path'>, key: string, hotkey: string) {
    try {
      await this.store.saveHotkey(screen.name, screen.mainmenu, screen.path, key, hotkey)
    } catch (error) {
      console.error('[settings] storing the hot keys failed:', error)
    }
  }
}
