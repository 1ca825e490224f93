// Keyboard rules of the main window: the reload keys it swallows and a small
// hot-key binder for the navigation shortcuts.

export interface KeyLike {
  key: string
  code?: string
  shiftKey: boolean
  altKey: boolean
  ctrlKey: boolean
  metaKey: boolean
}

/** Tab, F5, Ctrl+Shift+R and Meta+Shift+R would reload or leave the page. */
export function isReloadKey(event: KeyLike): boolean {
  if (event.key === 'Tab' || event.key === 'F5') return true
  if (event.ctrlKey && event.shiftKey && event.key === 'R') return true
  return event.metaKey && event.key === 'R'
}

export interface Shortcut {
  shift: boolean
  alt: boolean
  ctrl: boolean
  meta: boolean
  /** A digit or a lower-case letter. */
  key: string
}

const MODIFIERS: Record<string, keyof Omit<Shortcut, 'key'>> = {
  shift: 'shift',
  '⇧': 'shift',
  alt: 'alt',
  option: 'alt',
  ctrl: 'ctrl',
  command: 'meta',
}

/**
 * The shortcuts of a binding text such as "ctrl+5,command+5". A shortcut with
 * an unknown modifier or a key other than a digit or a lower-case letter is
 * left out.
 */
export function parseBinding(text: string | null | undefined): Shortcut[] {
  const out: Shortcut[] = []
  for (const part of String(text ?? '').split(',')) {
    const tokens = part.trim().split('+').map((t) => t.trim())
    const key = tokens.pop() ?? ''
    if (!/^[0-9a-z]$/.test(key)) continue
    const shortcut: Shortcut = { shift: false, alt: false, ctrl: false, meta: false, key }
    let valid = true
    for (const token of tokens) {
      const modifier = MODIFIERS[token.toLowerCase()]
      if (!modifier) valid = false
      else shortcut[modifier] = true
    }
    if (valid) out.push(shortcut)
  }
  return out
}

// The key the user pressed, independent of what Shift or Alt turn it into.
function pressedKey(event: KeyLike): string {
  const code = event.code ?? ''
  let m = /^Key([A-Z])$/.exec(code)
  if (m) return m[1]!.toLowerCase()
  m = /^(?:Digit|Numpad)([0-9])$/.exec(code)
  if (m) return m[1]!
  return event.key.length === 1 ? event.key.toLowerCase() : ''
}

export function matchesShortcut(shortcut: Shortcut, event: KeyLike): boolean {
  return (
    shortcut.shift === event.shiftKey &&
    shortcut.alt === event.altKey &&
    shortcut.ctrl === event.ctrlKey &&
    shortcut.meta === event.metaKey &&
    pressedKey(event) === shortcut.key
  )
}

const NOT_TEXT = new Set(['checkbox', 'radio', 'range', 'file', 'color', 'button', 'submit', 'reset', 'image'])

interface ElementLike {
  tagName?: string
  type?: string
  readOnly?: boolean
  isContentEditable?: boolean
}

/** Whether typing goes into the element, so that shortcuts must not fire. */
export function isEditable(element: ElementLike | null | undefined): boolean {
  if (!element) return false
  const tag = String(element.tagName ?? '').toUpperCase()
  if (tag === 'SELECT') return true
  if (tag === 'TEXTAREA') return !element.readOnly
  if (tag === 'INPUT') return !element.readOnly && !NOT_TEXT.has(String(element.type ?? 'text').toLowerCase())
  return element.isContentEditable === true
}

export type ShortcutHandler = (event: KeyboardEvent) => void

interface Binding {
  text: string
  shortcuts: Shortcut[]
  handler: ShortcutHandler
}

/** Binds shortcut texts to handlers and dispatches key presses to them. */
export class HotkeyBinder {
  private bindings: Binding[] = []

  bind(text: string, handler: ShortcutHandler): void {
    const shortcuts = parseBinding(text)
    if (shortcuts.length > 0) this.bindings.push({ text, shortcuts, handler })
  }

  unbind(text: string): void {
    this.bindings = this.bindings.filter((b) => b.text !== text)
  }

  unbindAll(): void {
    this.bindings = []
  }

  get size(): number {
    return this.bindings.length
  }

  /** Runs the handlers whose shortcut the key press is; true when one fired. */
  handle(event: KeyboardEvent, focused: ElementLike | null = null): boolean {
    if (isEditable(focused ?? (event.target as ElementLike | null))) return false
    let fired = false
    for (const binding of [...this.bindings]) {
      if (!binding.shortcuts.some((s) => matchesShortcut(s, event))) continue
      fired = true
      binding.handler(event)
    }
    return fired
  }
}
