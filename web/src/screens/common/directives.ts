// The two global directives every window registers.
import type { Directive } from 'vue'

// Digits only: every other character typed into the input is removed.
function digitsOnly(event: Event): void {
  const input = event.target as HTMLInputElement | null
  if (!input || typeof input.value !== 'string') return
  const cleaned = input.value.replace(/\D/g, '')
  if (cleaned === input.value) return
  input.value = cleaned
  // Let v-model see the cleaned value.
  input.dispatchEvent(new Event('input'))
}

export const integerOnly: Directive<HTMLElement> = {
  mounted(el) {
    el.addEventListener('input', digitsOnly, true)
  },
  beforeUnmount(el) {
    el.removeEventListener('input', digitsOnly, true)
  },
}

type OutsideHandler = (event: MouseEvent) => void
const outsideListeners = new WeakMap<HTMLElement, (event: MouseEvent) => void>()

export const clickOutside: Directive<HTMLElement, OutsideHandler> = {
  mounted(el, binding) {
    const listener = (event: MouseEvent) => {
      const target = event.target as Node | null
      if (target && (el === target || el.contains(target))) return
      binding.value?.(event)
    }
    outsideListeners.set(el, listener)
    document.addEventListener('click', listener)
  },
  beforeUnmount(el) {
    const listener = outsideListeners.get(el)
    if (listener) document.removeEventListener('click', listener)
    outsideListeners.delete(el)
  },
}

export const globalDirectives = { 'integer-only': integerOnly, 'click-outside': clickOutside }
